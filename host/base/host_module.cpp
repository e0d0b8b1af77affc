/*
 * Finds a module's shared file, loads it at most once and hands out its table of functions.
 * functions() returns a linked table if there is one, else runs load() through a once flag and
 * reads what it left: either loaded_ or the text in failure_. Because a failure is stored rather
 * than thrown, later calls report the same message without trying again.
 */
#include "host_module.h"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

#include "error.h"
#include "wfhost_build.h"

namespace wfhost {

const char *InstalledFolder() {
    return WFHOST_INSTALLED_FOLDER;
}

std::vector<std::string> HostFilePaths(const std::string &file) {
    std::error_code error;
    // The folder comes from the running executable, not from argv or PATH; the current folder
    // stands in when the link cannot be read. From /opt/bin, "../lib/windowfuncs" normalizes to
    // /opt/lib/windowfuncs.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path directory =
        error ? std::filesystem::current_path() : self.parent_path();
    return {(directory / file).string(),
            (directory / InstalledFolder() / file).lexically_normal().string()};
}

ModuleLoader::ModuleLoader(const std::string &name, std::string feature)
    : fileName_("wfhost-" + name + ".so"), feature_(std::move(feature)) {}

void ModuleLoader::link(const void *functions) {
    linked_.store(functions);
}

const void *ModuleLoader::functions() {
    // A linked table wins before the once flag is touched, so no file is looked for.
    if (const void *linked = linked_.load()) {
        return linked;
    }
    std::call_once(once_, [this] { load(); });
    if (loaded_ == nullptr) {
        throw ModuleUnavailable(failure_);
    }
    return loaded_;
}

bool ModuleLoader::available(std::string *why) {
    try {
        functions();
        return true;
    } catch (const Error &error) {
        if (why != nullptr) {
            *why = error.what();
        }
        return false;
    }
}

void ModuleLoader::load() {
    const std::vector<std::string> paths = HostFilePaths(fileName_);
    std::string path;
    std::error_code error;
    for (const std::string &candidate : paths) {
        // The first path that exists is taken; a file refused later does not lead to trying the
        // second.
        if (path.empty() && std::filesystem::exists(candidate, error)) {
            path = candidate;
        }
    }
    if (path.empty()) {
        failure_ = feature_ + " is not installed: no '" + paths[0] + "' beside wfhost, nor '" +
                   paths[1] + "' (build the " + std::filesystem::path(fileName_).stem().string() +
                   " target, or install wfhost with cmake --install)";
        return;
    }
    // Never closed: the module's code and its libraries stay for the
    // process, as the pictures and objects it made may outlive any caller.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() clears the error as it returns it, so it is called once and its result kept.
        const char *text = dlerror();
        const std::string why = text != nullptr ? text : path;
        // A module of another build may want functions this wfhost lacks.
        failure_ = feature_ + " cannot be loaded: " + why +
                   (why.find("undefined symbol") != std::string::npos
                        ? " (is it from another build of wfhost?)"
                        : "");
        return;
    }
    auto *entry = reinterpret_cast<ModuleEntryFn *>(dlsym(handle, WFHOST_MODULE_ENTRY_POINT));
    const ModuleEntry *module = entry != nullptr ? entry() : nullptr;
    // The build is compared before the table is used, since the table's layout is only known to
    // match within one build.
    if (module == nullptr || module->build == nullptr || module->functions == nullptr) {
        failure_ = feature_ + " cannot be loaded: '" + path + "' is not a module of wfhost";
    } else if (std::strcmp(module->build, WFHOST_BUILD) != 0) {
        failure_ = feature_ + " cannot be loaded: '" + path +
                   "' is from another build of wfhost (" + module->build +
                   ", where this wfhost is " WFHOST_BUILD
                   "): build or install wfhost and its modules together";
    } else {
        loaded_ = module->functions;
        return;
    }
    // Only the refusals get here. The message has already copied module->build, which lies in the
    // module's own memory and goes with it.
    dlclose(handle);
}

} // namespace wfhost
