/*
 * Four small functions with the same signatures on both platforms hide the system's loader, so
 * PluginLibrary needs only one body. A non-null handle_ means ownership of the loaded library: the
 * constructor gains it, a move passes it on, and close gives it up.
 */
#include "loader.h"

#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace wfhost {
namespace {

#if defined(_WIN32)
std::string LastErrorText() {
    // Read before anything else, since later system calls may overwrite the code.
    const DWORD code = GetLastError();
    char *buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through this argument, hence the cast and the LocalFree below.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&buffer), 0, nullptr);
    std::string text = length != 0 ? std::string(buffer, length) : "error " + std::to_string(code);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

void *OpenLibrary(const std::string &path) {
    return LoadLibraryA(path.c_str());
}
void *FindSymbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void *handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
std::string LoaderError() {
    return LastErrorText();
}
#else
void *OpenLibrary(const std::string &path) {
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded after it.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void *FindSymbol(void *handle, const char *name) {
    return dlsym(handle, name);
}
void CloseLibrary(void *handle) {
    dlclose(handle);
}
std::string LoaderError() {
    const char *text = dlerror();
    return text != nullptr ? text : "unknown error";
}
#endif

} // namespace

PluginLibrary::PluginLibrary(std::string path) : path_(std::move(path)) {
    handle_ = OpenLibrary(path_);
    if (handle_ == nullptr) {
        throw LoadError("cannot load plug-in '" + path_ + "': " + LoaderError());
    }
    void *symbol = FindSymbol(handle_, WINDOWFUNCS_ENTRY_POINT);
    if (symbol == nullptr) {
        // A constructor that throws gets no destructor call, so the library must be closed by
        // hand.
        close();
        throw LoadError("'" + path_ +
                        "' has no " WINDOWFUNCS_ENTRY_POINT
                        " export: is it a window-function plug-in?");
    }
    entry_ = reinterpret_cast<GetWindowFuncPluginInfoFn>(symbol);
}

PluginLibrary::~PluginLibrary() {
    close();
}

// The source is left with a null handle, so its destructor closes nothing.
PluginLibrary::PluginLibrary(PluginLibrary &&other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)) {}

PluginLibrary &PluginLibrary::operator=(PluginLibrary &&other) noexcept {
    // Without this test a self-move would unload the library it is meant to keep.
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

void PluginLibrary::close() noexcept {
    if (handle_ != nullptr) {
        CloseLibrary(handle_);
        handle_ = nullptr;
    }
}

std::string PluginFileName(const std::string &stem) {
#if defined(_WIN32)
    return stem + ".dll";
#else
    return stem + ".so";
#endif
}

} // namespace wfhost
