/*
 * Turns the options that commands share into values they can use: kernels, the plug-in's path,
 * limits and picture sizes. CommonOptions supplies table entries that point at its members, so its
 * accessors give the user's choices only after the command line has been parsed. Most checks wait
 * for those accessors, and text a user typed wrongly is reported as a UsageError. Kernel choices
 * pass from text through ParseKernelChoices to ChosenKernels, which looks the names up in the
 * catalogue.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host_module.h"
#include "image.h"
#include "memory_cap.h"
#include "plugin_call.h"
#include "plugin_check.h"

namespace wfhost {

KernelChoice ParseKernelChoice(std::string_view text) {
    KernelChoice choice;
    // The first colon divides the text, so a name cannot contain one. "abc:3" gives the name "abc"
    // and parameter 3. Without a colon, find returns npos and substr takes the whole text, leaving
    // param empty; ":3" has no name and is refused.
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

std::vector<KernelChoice> ParseKernelChoices(const std::vector<std::string> &texts) {
    std::vector<KernelChoice> choices;
    for (const std::string &text : texts) {
        choices.push_back(ParseKernelChoice(text));
    }
    return choices;
}

namespace {

void AddKernels(std::vector<ResamplingKernel> &kernels, const WindowFuncPluginInfo &record,
                std::optional<long long> param, bool allParams) {
    // Both ends are included: a range of 2 to 5 adds four kernels. A record without a parameter
    // has no range to walk and adds one kernel even when all values are asked for.
    if (allParams && record.paramName != nullptr) {
        for (int p = record.paramMin; p <= record.paramMax; ++p) {
            kernels.emplace_back(record, p);
        }
    } else {
        kernels.emplace_back(record, param);
    }
}

} // namespace

std::vector<ResamplingKernel> ChosenKernels(const Catalogue &catalogue,
                                            const std::vector<KernelChoice> &choices,
                                            bool allParams) {
    std::vector<ResamplingKernel> kernels;
    // No choices means the whole catalogue, in its own order. Otherwise the kernels follow the
    // order of the choices, and a name given twice appears twice.
    if (choices.empty()) {
        for (const WindowFuncPluginInfo *record : catalogue) {
            AddKernels(kernels, *record, std::nullopt, allParams);
        }
    }
    for (const KernelChoice &choice : choices) {
        AddKernels(kernels, FindEntry(catalogue, choice.name), choice.param, allParams);
    }
    return kernels;
}

Option CommonOptions::pluginOption() {
    return {"plugin", 0, "PATH",
            "plug-in file to load (default: " + PluginFileName("windowfuncs") +
                " beside wfhost, else in " + InstalledFolder() + " from wfhost's folder)",
            &plugin};
}

Option CommonOptions::memoryOption(const std::string &refused) {
    return {"max-memory", 0, "SIZE",
            "refuse " + refused + " needing more memory than SIZE (default 1G; K, M, G suffixes)",
            &maxMemory};
}

Option CommonOptions::threadsOption() {
    return {"threads", 'j', "N", "threads (default: one per core this process may use)", &threads};
}

std::vector<std::string> DefaultPluginPaths() {
    return HostFilePaths(PluginFileName("windowfuncs"));
}

std::string CommonOptions::pluginPath() const {
    // Passed to exists() so that a path that cannot be examined counts as missing instead of
    // raising a filesystem exception.
    std::error_code error;
    if (!plugin) {
        const std::vector<std::string> candidates = DefaultPluginPaths();
        // The first candidate that exists wins, so the order of DefaultPluginPaths is the order of
        // preference. The message below names two candidates, so the list must hold at least two.
        for (const std::string &candidate : candidates) {
            if (std::filesystem::exists(candidate, error)) {
                return candidate;
            }
        }
        throw Error("no plug-in '" + candidates[0] + "' beside wfhost, nor '" + candidates[1] +
                    "' (build it, or name one with --plugin PATH)");
    }
    // An empty name has no slash and would become "./" below, which exists as a folder and would
    // pass the check for existence.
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
    return resolved;
}

PluginLibrary CommonOptions::openPlugin() const {
    // The PluginCall is opened before the library is constructed, so it spans the load, and
    // finish() is reached only if the constructor returns.
    PluginCall call(PluginCallKind::Load, nullptr, 0);
    PluginLibrary library(pluginPath());
    call.finish();
    return library;
}

Option CommonOptions::timeLimitOption() {
    return {"time-limit", 0, "SECONDS",
            "give each record of the plug-in at most SECONDS (default " +
                std::to_string(kDefaultRecordTimeLimit.count()) + ")",
            PositiveNumber{&timeLimit}};
}

std::chrono::milliseconds CommonOptions::recordTimeLimit() const {
    if (!timeLimit) {
        return kDefaultRecordTimeLimit;
    }
    // Capping at 1e9 seconds gives at most 1e12 milliseconds, which fits a long long. Rounding up
    // keeps a tiny limit from becoming zero: 0.0004 seconds is 0.4 milliseconds and gives 1.
    return std::chrono::milliseconds(
        static_cast<long long>(std::ceil(std::min(*timeLimit, 1e9) * 1000.0)));
}

std::uint64_t CommonOptions::memoryCap() const {
    return maxMemory.value_or(kDefaultMemoryCap);
}

unsigned CommonOptions::threadCount() const {
    if (!threads) {
        // Zero stands for "not chosen" and cannot be typed, since the check below refuses it. That
        // check also keeps a negative number from turning into a huge unsigned one.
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

// Takes a long long so that the range is tested before narrowing; a number too large for int is
// reported as typed.
int CheckedDimension(long long value, std::string_view option) {
    if (value < 1 || value > kMaxImageDimension) {
        throw UsageError(std::string(option) + " must be between 1 and " +
                         std::to_string(kMaxImageDimension) + ", not " + std::to_string(value));
    }
    return static_cast<int>(value);
}

int ScaledDimension(int size, double factor, std::string_view what) {
    // The rethrow changes the exit status: main returns 2 for a UsageError and 1 for other errors,
    // and a bad scale comes from the command line.
    try {
        return ScaledSide(size, factor, what);
    } catch (const SizeError &error) {
        throw UsageError(error.what());
    }
}

namespace {

// "50%": a scale.
SizeRequest ParsePercent(std::string_view text, const std::string &shown) {
    const double percent = ParseDouble(text.substr(0, text.size() - 1), shown);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // along with zero and negative numbers. "50%" passes and gives a scale of 0.5.
    if (!(percent > 0.0)) {
        throw UsageError(shown + " must be more than 0%");
    }
    SizeRequest request;
    request.kind = SizeRequest::Kind::Scale;
    request.scale = percent / 100.0;
    return request;
}

// True for empty text, which ParseSize relies on to accept a side left out. Signs and spaces fail.
bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

SizeRequest ParseSize(std::string_view text) {
    // Made before the "!" is removed, so messages quote the whole of what was typed.
    const std::string shown = "--size '" + std::string(text) + "'";
    if (!text.empty() && text.back() == '%') {
        return ParsePercent(text, shown);
    }
    const auto refuse = [&] {
        return UsageError(shown + " is not a size: give N% (a scale), WxH (fit inside), Wx or xH "
                                  "(one side), or WxH! (exactly)");
    };
    const bool exact = !text.empty() && text.back() == '!';
    if (exact) {
        text.remove_suffix(1);
    }
    // Splits at the first "x"; a second one lands in the height and fails the digit test, so
    // "8x6x4" is refused.
    const std::size_t cross = text.find('x');
    if (cross == std::string_view::npos) {
        throw refuse();
    }
    const std::string_view width = text.substr(0, cross);
    const std::string_view height = text.substr(cross + 1);
    // One side may be missing in a fit but not in an exact size: "800x" and "x600" pass, while "x"
    // and "800x!" are refused.
    if ((width.empty() && height.empty()) || (exact && (width.empty() || height.empty())) ||
        !AllDigits(width) || !AllDigits(height)) {
        throw refuse();
    }
    SizeRequest request;
    request.kind = exact ? SizeRequest::Kind::Exact : SizeRequest::Kind::Fit;
    // A side left out is not assigned, so the request keeps its initial value for it. "0x600" gets
    // past the digit test and is refused here by CheckedDimension.
    if (!width.empty()) {
        request.width = CheckedDimension(ParseInteger(width, shown), "the width of " + shown);
    }
    if (!height.empty()) {
        request.height = CheckedDimension(ParseInteger(height, shown), "the height of " + shown);
    }
    return request;
}

} // namespace wfhost
