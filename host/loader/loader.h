// Loads a window-function plug-in by path and resolves its entry point, as
// every host does: dlopen/dlsym on POSIX, LoadLibrary/GetProcAddress on
// Windows. The library stays loaded for the lifetime of the PluginLibrary.
#ifndef WFHOST_LOADER_H
#define WFHOST_LOADER_H

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "windowfuncs.h"

namespace wfhost {

// The file cannot be loaded, or it lacks the entry point.
class LoadError : public Error {
public:
    using Error::Error;
};

class PluginLibrary {
public:
    // Throws LoadError with a message for the user when the file cannot be
    // loaded or lacks the entry point.
    explicit PluginLibrary(std::string path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;
    PluginLibrary(PluginLibrary &&other) noexcept;
    PluginLibrary &operator=(PluginLibrary &&other) noexcept;

    const std::string &path() const { return path_; }
    GetWindowFuncPluginInfoFn entryPoint() const { return entry_; }

    // The records from index 0 up to the first null, in order. Stops at a
    // generous bound so that a broken plug-in cannot make it loop forever.
    std::vector<const WindowFuncPluginInfo *> catalogue() const;

    static constexpr std::uint32_t kMaxCatalogueSize = 4096;

private:
    void close() noexcept;

    std::string path_;
    void *handle_ = nullptr;
    GetWindowFuncPluginInfoFn entry_ = nullptr;
};

// Platform file name of a plug-in called `stem` ("windowfuncs.so", ".dll").
std::string PluginFileName(const std::string &stem);

} // namespace wfhost

#endif
