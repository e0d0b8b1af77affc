// Loads a window-function plug-in by path and resolves its entry point, as
// every host does: dlopen/dlsym on POSIX, LoadLibrary/GetProcAddress on
// Windows. The library stays loaded for the lifetime of the PluginLibrary.
#ifndef WFHOST_LOADER_H
#define WFHOST_LOADER_H

#include <string>

#include "error.h"
#include "plugin_catalogue.h"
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

    Catalogue catalogue() const { return Catalogue(entry_); }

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
