#include <cstdio>

#include "commands.h"
#include "options.h"
#include "plugin_check.h"

namespace wfhost {

int RunCheck(const Arguments &args) {
    CommonOptions common;
    CommandLine line(
        "check", "check [--plugin PATH]",
        "Validates a plug-in before trusting it and prints every check with its result:\n"
        "the records (pointers, names, parameter ranges, Shift-JIS labels), then every\n"
        "entry at every parameter of its range (finite values, exact evenness, exact\n"
        "zeros from the radius outward, and raw tap sums at 256 phases for enlargement\n"
        "and for reduction by 2 and 3). It also measures how much a flat picture would\n"
        "ripple in a host that does not normalise its taps, and prints a WARN line\n"
        "where that passes 1%. Exits with status 1 when any check fails; warnings\n"
        "leave the status alone.",
        {common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    line.expectPositionals(0, 0, "");
    const PluginLibrary library = common.openPlugin();
    const CheckReport report = CheckPlugin(library);
    std::fputs(report.text().c_str(), stdout);
    return report.failures() == 0 ? 0 : 1;
}

} // namespace wfhost
