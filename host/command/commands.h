// The wfhost commands. Each takes the arguments after its name, prints its
// result, and returns the process exit status; failures are thrown as
// wfhost::Error (or UsageError for a malformed command line).
#ifndef WFHOST_COMMANDS_H
#define WFHOST_COMMANDS_H

#include "command_line.h"

namespace wfhost {

int RunList(const Arguments &args);
int RunAnalyse(const Arguments &args);
int RunSample(const Arguments &args);
int RunPlot(const Arguments &args);
int RunResize(const Arguments &args);
int RunCheck(const Arguments &args);
int RunWeights(const Arguments &args);
int RunDemo(const Arguments &args);

} // namespace wfhost

#endif
