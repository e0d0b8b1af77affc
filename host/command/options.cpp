#include "options.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "error.h"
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

void AddPluginOption(CommandLine &line) {
    line.addOption("plugin", 0, "PATH",
                   "plug-in file to load (default: " + PluginFileName("windowfuncs") +
                       " beside wfhost)");
}

void AddMemoryOption(CommandLine &line) {
    line.addOption("max-memory", 0, "SIZE",
                   "refuse pictures needing more memory than SIZE (default 1G; K, M, G suffixes)");
}

void AddThreadsOption(CommandLine &line) {
    line.addOption("threads", 'j', "N", "threads for the filter passes (default: all cores)");
}

bool ShowHelp(const CommandLine &line) {
    if (line.helpRequested()) {
        std::fputs(line.helpText().c_str(), stdout);
        return true;
    }
    return false;
}

std::string DefaultPluginPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path directory =
        error ? std::filesystem::current_path() : self.parent_path();
    return (directory / PluginFileName("windowfuncs")).string();
}

PluginLibrary OpenPlugin(const CommandLine &line) {
    const std::optional<std::string> path = line.value("plugin");
    if (path && path->empty()) {
        throw UsageError("--plugin needs a file name");
    }
    std::string resolved = path.value_or(DefaultPluginPath());
    // dlopen searches the library path for a bare name; a user means the file.
    if (resolved.find('/') == std::string::npos) {
        resolved = "./" + resolved;
    }
    std::error_code error;
    if (!std::filesystem::exists(resolved, error)) {
        throw Error("plug-in '" + resolved + "' does not exist" +
                    (path ? std::string() : " (build it, or name one with --plugin PATH)"));
    }
    return PluginLibrary(resolved);
}

std::uint64_t MemoryCap(const CommandLine &line) {
    const std::optional<std::string> text = line.value("max-memory");
    return text ? ParseByteSize(*text, "--max-memory") : kDefaultMemoryCap;
}

unsigned ThreadCount(const CommandLine &line) {
    const std::optional<std::string> text = line.value("threads");
    if (!text) {
        return 0;
    }
    const long long threads = ParseInteger(*text, "--threads");
    if (threads < 1 || threads > 1024) {
        throw UsageError("--threads must be between 1 and 1024");
    }
    return static_cast<unsigned>(threads);
}

} // namespace wfhost
