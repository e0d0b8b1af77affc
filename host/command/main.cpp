// wfhost: the reference host for window-function plug-ins.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "crash_report.h"
#include "error.h"
#include "failure.h"
#include "photo_metadata.h"
#include "picture_file.h"
#include "svg_render.h"

namespace {

struct Command {
    const char *name;
    int (*run)(const wfhost::Arguments &);
    const char *summary;
};

constexpr Command kCommands[] = {
    {"list", wfhost::RunList, "print the plug-in's catalogue"},
    {"sample", wfhost::RunSample, "print a kernel's values as CSV"},
    {"analyse", wfhost::RunAnalyse, "measure each kernel's responses, ripple and ringing"},
    {"plot", wfhost::RunPlot, "draw kernels as an SVG graph"},
    {"resize", wfhost::RunResize,
     "resample PNG, JPEG, TIFF, WebP, HEIC and AVIF pictures, one or a batch"},
    {"check", wfhost::RunCheck, "validate a plug-in before trusting it"},
    {"weights", wfhost::RunWeights, "print the weight table resize uses at a scale"},
    {"demo", wfhost::RunDemo, "resample a test picture with every kernel, with a contact sheet"},
};

void PrintUsage(std::FILE *stream) {
    std::fputs("usage: wfhost COMMAND [OPTIONS...]\n\n"
               "The reference host for window-function (resampling kernel) plug-ins.\n\n"
               "commands:\n",
               stream);
    for (const Command &command : kCommands) {
        std::fprintf(stream, "  %-8s  %s\n", command.name, command.summary);
    }
    std::fputs("\nRun 'wfhost COMMAND --help' or 'wfhost help COMMAND' for a command's options,\n"
               "'wfhost --version' for the version.\n",
               stream);
}

// Output that never reached its file (a full disk, a closed pipe's reader
// gone) is a failure, not a result: why standard output could not be
// written, or nothing when all of it was.
std::optional<std::string> StandardOutputFailure() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return std::string("cannot write standard output: ") +
               (errno != 0 ? std::strerror(errno) : "write error");
    }
    return std::nullopt;
}

// `status`, or 1 with a message when what was printed never arrived.
int Written(int status) {
    if (const std::optional<std::string> failure = StandardOutputFailure()) {
        std::fprintf(stderr, "wfhost: %s\n", failure->c_str());
        return 1;
    }
    return status;
}

// Runs one command and turns what it throws into a message and an exit
// status: 2 for a malformed command line, 1 for anything else.
int RunCommand(const Command &command, const wfhost::Arguments &args) {
    // A plug-in that crashes in this process is reported with the call
    // under way, and leaves no partial output.
    wfhost::InstallCrashReport(std::string("wfhost ") + command.name);
    try {
        const int status = command.run(args);
        if (const std::optional<std::string> failure = StandardOutputFailure()) {
            throw wfhost::Error(*failure);
        }
        return status;
    } catch (const wfhost::UsageError &error) {
        std::fprintf(stderr, "wfhost %s: %s (see 'wfhost %s --help')\n", command.name, error.what(),
                     command.name);
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "wfhost %s: %s\n", command.name,
                     wfhost::FailureMessage(error).c_str());
        return 1;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        if (name == "help" && argc > 2) {
            // "wfhost help CMD": the command's own help.
            for (const Command &command : kCommands) {
                if (argv[2] == std::string(command.name)) {
                    return RunCommand(command, {"--help"});
                }
            }
            std::fprintf(stderr, "wfhost: unknown command '%s' (see 'wfhost --help')\n", argv[2]);
            return 2;
        }
        PrintUsage(stdout);
        return Written(0);
    }
    if (name == "--version" || name == "-V") {
        // Loads the modules, to name their libraries.
        std::printf("wfhost %s (%s, %s, %s)\n", WFHOST_VERSION, wfhost::CodecVersions().c_str(),
                    wfhost::PhotoMetadataVersion().c_str(), wfhost::SvgRendererVersion().c_str());
        return Written(0);
    }
    for (const Command &command : kCommands) {
        if (name == command.name) {
            return RunCommand(command, wfhost::Arguments(argv + 2, argv + argc));
        }
    }
    std::fprintf(stderr, "wfhost: unknown command '%s' (see 'wfhost --help')\n", name.c_str());
    return 2;
}
