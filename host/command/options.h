// Option types and checks that several commands share: which plug-in to
// load, the memory cap, the thread count, kernel choices and output sizes.
#ifndef WFHOST_COMMAND_OPTIONS_H
#define WFHOST_COMMAND_OPTIONS_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "loader.h"
#include "resampling_kernel.h"
#include "target_size.h"

namespace wfhost {

// "NAME" or "NAME:P" as typed by the user.
KernelChoice ParseKernelChoice(std::string_view text);
// The same for each of a command's kernel arguments.
std::vector<KernelChoice> ParseKernelChoices(const std::vector<std::string> &texts);

// The kernels a command's arguments name, each made in turn, or every entry
// at its default when they name none; with `allParams`, every parameter in
// the range of each entry that has one instead.
std::vector<ResamplingKernel> ChosenKernels(const Catalogue &catalogue,
                                            const std::vector<KernelChoice> &choices,
                                            bool allParams = false);

// The values of --plugin, --max-memory and --threads, for the commands that
// take them: each option() adds one to a command's table.
struct CommonOptions {
    std::optional<std::string> plugin;
    std::optional<std::uint64_t> maxMemory;
    std::optional<long long> threads;

    Option pluginOption();
    // `refused` names what a command refuses above the cap.
    Option memoryOption(const std::string &refused = "pictures");
    Option threadsOption();

    // The plug-in file named by --plugin, else the first of
    // DefaultPluginPaths() that exists; throws Error when there is none.
    std::string pluginPath() const;
    // That file, loaded into this process.
    PluginLibrary openPlugin() const;

    // --time-limit, for the commands that run the plug-in in a worker.
    std::optional<double> timeLimit;
    Option timeLimitOption();
    std::chrono::milliseconds recordTimeLimit() const;
    std::uint64_t memoryCap() const;
    // 0 (one per available core) unless --threads was given.
    unsigned threadCount() const;
};

// Where wfhost looks for the windowfuncs file: beside itself (as in the
// build tree), then in the plug-in folder of an installed tree, found from
// wfhost's own folder (bin/../lib/windowfuncs/), so the tree can move.
std::vector<std::string> DefaultPluginPaths();

// The plug-in's file name without its folder, for titles.
std::string PluginFileTitle(const PluginLibrary &library);

// A width or height given on the command line: throws UsageError naming
// `option` unless it is 1 to kMaxImageDimension.
int CheckedDimension(long long value, std::string_view option);

// ScaledSide() for a size the command line asks for: its SizeError becomes
// a UsageError.
int ScaledDimension(int size, double factor, std::string_view what);

// --size as people write it: "50%" (a scale), "800x600" (fit inside, keeping
// the aspect ratio), "800x" or "x600" (one side, the other following),
// "800x600!" (exactly that). Throws UsageError for anything else.
SizeRequest ParseSize(std::string_view text);

} // namespace wfhost

#endif
