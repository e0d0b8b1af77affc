// Modules: pieces of wfhost built as files of their own (wfhost-heif.so,
// wfhost-metadata.so, wfhost-render.so) and loaded the first time a command
// needs them, so that the large libraries behind them (libheif with its
// codecs; exiv2; librsvg with cairo, pango and glib) cost nothing to the
// commands and pictures that do not. wfhost looks for them where it looks
// for the plug-in: beside itself, then in the installed plug-in folder. A
// module comes from the same build as wfhost: it is C++ code that uses
// wfhost's own types and binds to wfhost's own functions, so wfhost checks
// the build it names before using anything else of it, and refuses one
// from another build.
#ifndef WFHOST_HOST_MODULE_H
#define WFHOST_HOST_MODULE_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "error.h"

namespace wfhost {

// What a module's functions throw when it is missing, cannot be loaded or
// is refused: the message starts with the feature's name, and the reader
// or writer that needed it puts the file's name in front.
class ModuleUnavailable : public Error {
public:
    using Error::Error;
};

// What a module's one export, wfhost_module(), returns. Its layout never
// changes, so that any wfhost can read the build of any module.
struct ModuleEntry {
    const char *build;     // the WFHOST_BUILD of the build that made it
    const void *functions; // its table of functions, as that build defines it
};
using ModuleEntryFn = const ModuleEntry *();

// The export, defined in each module: WFHOST_MODULE_EXPORT const
// wfhost::ModuleEntry *wfhost_module() { ... }
#define WFHOST_MODULE_ENTRY_POINT "wfhost_module"
#define WFHOST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// The paths where wfhost looks for a file of its own: beside itself (as in
// the build tree), then in the installed plug-in folder found from its own
// folder (bin/../lib/windowfuncs/), so that an installed tree can move.
std::vector<std::string> HostFilePaths(const std::string &file);
// That folder as seen from wfhost's: "../lib/windowfuncs".
const char *InstalledFolder();

// The module file wfhost-NAME.so, loaded into the process once, on first
// use, and never unloaded.
class ModuleLoader {
public:
    // `feature` is what messages call it: "HEIC and AVIF support".
    ModuleLoader(const std::string &name, std::string feature);

    // The module's table of functions: the one given to link(), else the
    // file's, loaded now if it is not yet. Throws ModuleUnavailable,
    // starting with the feature's name, when the file is not there, cannot
    // be loaded, or is from another build.
    const void *functions();
    // Whether functions() would succeed, loading the file if need be; the
    // message it would throw otherwise.
    bool available(std::string *why = nullptr);
    // For programs that link the module's code in, as the tests and the
    // fuzzers do: functions() gives `functions` and no file is loaded. To
    // be called before the first use.
    void link(const void *functions);

    const std::string &fileName() const { return fileName_; }

private:
    void load();

    std::string fileName_;
    std::string feature_;
    std::atomic<const void *> linked_{nullptr};
    std::once_flag once_;
    const void *loaded_ = nullptr;
    std::string failure_;
};

// A module's table, typed: `Functions` is the table its header defines.
template <typename Functions>
class Module {
public:
    Module(const std::string &name, std::string feature) : loader_(name, std::move(feature)) {}

    const Functions &functions() { return *static_cast<const Functions *>(loader_.functions()); }
    bool available(std::string *why = nullptr) { return loader_.available(why); }
    void link(const Functions &functions) { loader_.link(&functions); }

private:
    ModuleLoader loader_;
};

} // namespace wfhost

#endif
