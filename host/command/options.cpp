#include "options.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "image.h"
#include "memory_cap.h"

namespace wfhost {

KernelChoice ParseKernelChoice(std::string_view text) {
    KernelChoice choice;
    const std::size_t colon = text.find(':');
    choice.name = std::string(text.substr(0, colon));
    if (choice.name.empty()) {
        throw UsageError("kernel '" + std::string(text) +
                         "' has no name (expected NAME or NAME:P)");
    }
    if (colon != std::string_view::npos) {
        choice.param =
            ParseInteger(text.substr(colon + 1), "the parameter of kernel " + choice.name);
    }
    return choice;
}

Option CommonOptions::pluginOption() {
    return {"plugin", 0, "PATH",
            "plug-in file to load (default: " + PluginFileName("windowfuncs") +
                " beside wfhost, else in " + WFHOST_INSTALLED_PLUGIN_DIR + " from wfhost's folder)",
            &plugin};
}

Option CommonOptions::memoryOption() {
    return {"max-memory", 0, "SIZE",
            "refuse pictures needing more memory than SIZE (default 1G; K, M, G suffixes)",
            &maxMemory};
}

Option CommonOptions::threadsOption() {
    return {"threads", 'j', "N", "threads for the filter passes (default: all cores)", &threads};
}

std::vector<std::string> DefaultPluginPaths() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path directory =
        error ? std::filesystem::current_path() : self.parent_path();
    const std::string file = PluginFileName("windowfuncs");
    return {(directory / file).string(),
            (directory / WFHOST_INSTALLED_PLUGIN_DIR / file).lexically_normal().string()};
}

PluginLibrary CommonOptions::openPlugin() const {
    std::error_code error;
    if (!plugin) {
        const std::vector<std::string> candidates = DefaultPluginPaths();
        for (const std::string &candidate : candidates) {
            if (std::filesystem::exists(candidate, error)) {
                return PluginLibrary(candidate);
            }
        }
        throw Error("no plug-in '" + candidates[0] + "' beside wfhost, nor '" + candidates[1] +
                    "' (build it, or name one with --plugin PATH)");
    }
    if (plugin->empty()) {
        throw UsageError("--plugin needs a file name");
    }
    std::string resolved = *plugin;
    // dlopen searches the library path for a bare name; a user means the file.
    if (resolved.find('/') == std::string::npos) {
        resolved = "./" + resolved;
    }
    if (!std::filesystem::exists(resolved, error)) {
        throw Error("plug-in '" + resolved + "' does not exist");
    }
    return PluginLibrary(resolved);
}

std::uint64_t CommonOptions::memoryCap() const {
    return maxMemory.value_or(kDefaultMemoryCap);
}

unsigned CommonOptions::threadCount() const {
    if (!threads) {
        return 0;
    }
    if (*threads < 1 || *threads > 1024) {
        throw UsageError("--threads must be between 1 and 1024");
    }
    return static_cast<unsigned>(*threads);
}

std::string PluginFileTitle(const PluginLibrary &library) {
    return std::filesystem::path(library.path()).filename().string();
}

int CheckedDimension(long long value, std::string_view option) {
    if (value < 1 || value > kMaxImageDimension) {
        throw UsageError(std::string(option) + " must be between 1 and " +
                         std::to_string(kMaxImageDimension) + ", not " + std::to_string(value));
    }
    return static_cast<int>(value);
}

int ScaledDimension(int size, double factor, std::string_view what) {
    const double scaled = std::round(size * factor);
    if (scaled < 1.0) {
        throw UsageError("that scale makes the " + std::string(what) + " 0 pixels");
    }
    if (scaled > kMaxImageDimension) {
        throw UsageError("that scale makes the " + std::string(what) + " larger than " +
                         std::to_string(kMaxImageDimension) + " pixels");
    }
    return static_cast<int>(scaled);
}

} // namespace wfhost
