/*
 * Runs the check command: parses the options, hands the plug-in's path and a time limit to
 * CheckPlugin, prints the report on standard output and turns its failures into the exit status.
 * Progress goes to standard error, apart from the report, so redirecting the output captures the
 * report alone.
 */
#include <cstdio>

#include "commands.h"
#include "options.h"
#include "plugin_check.h"
#include "progress.h"

namespace wfhost {

int RunCheck(const Arguments &args) {
    CommonOptions common;
    CommandLine line(
        "check", "check [--plugin PATH] [--time-limit SECONDS]",
        "Validates a plug-in before trusting it and prints every check with its result:\n"
        "the records (pointers, names, parameter ranges, Shift-JIS labels), then every\n"
        "entry at every parameter of its range (finite values, exact evenness, exact\n"
        "zeros from the radius outward, and raw tap sums at 256 phases for enlargement\n"
        "and for reduction by 2 and 3). A range of more than " +
            std::to_string(kMostCheckedParameters) +
            " parameters is sampled:\n"
            "its ends, its default and others spread between, within a bound on the work\n"
            "per entry; the report says which were checked. It also measures how much a\n"
            "flat picture would ripple in a host that does not normalise its taps, and\n"
            "prints a WARN line where that passes 1%. Every call must leave the\n"
            "floating-point state (MXCSR, the x87 control word) as it found it.\n"
            "\n"
            "The plug-in runs in a process of its own: a record whose call crashes, hangs\n"
            "past the time limit or ends the process fails with the call and how it\n"
            "ended, and the check goes on with the next record. This protects the check,\n"
            "not the system: the plug-in runs as the user who runs wfhost.\n"
            "Exits with status 1 when any check fails; warnings leave the status alone.",
        {common.pluginOption(), common.timeLimitOption()});
    if (!line.parse(args)) {
        return 0;
    }
    // No positionals are accepted. The description is empty because it appears only when too few
    // are given, which a minimum of 0 rules out.
    line.expectPositionals(0, 0, "");
    CheckOptions options;
    // Read after parse, which is what stores the option's value.
    options.recordLimit = common.recordTimeLimit();
    ProgressLine progress(ProgressLine::TerminalOrNull(stderr), "check", 0, "");
    // The callback refers to the local progress line, so it must not be called once this function
    // has returned.
    options.progress = [&progress](const std::string &where) { progress.status(where); };
    // Only the path is passed on; this function does not open the plug-in itself.
    const CheckReport report = CheckPlugin(common.pluginPath(), options);
    std::fputs(report.text().c_str(), stdout);
    return report.failures() == 0 ? 0 : 1;
}

} // namespace wfhost
