// Options that several commands share: which plug-in to load, the memory
// cap and the thread count.
#ifndef WFHOST_COMMAND_OPTIONS_H
#define WFHOST_COMMAND_OPTIONS_H

#include <cstdint>
#include <string>

#include "command_line.h"
#include "kernel.h"
#include "loader.h"

namespace wfhost {

// "NAME" or "NAME:P" as typed by the user.
KernelChoice ParseKernelChoice(std::string_view text);

void AddPluginOption(CommandLine &line);
void AddMemoryOption(CommandLine &line);
void AddThreadsOption(CommandLine &line);

// Prints the help text when --help was given; the command then returns 0.
bool ShowHelp(const CommandLine &line);

// The plug-in named by --plugin, else the windowfuncs file beside wfhost.
PluginLibrary OpenPlugin(const CommandLine &line);
std::string DefaultPluginPath();

std::uint64_t MemoryCap(const CommandLine &line);
unsigned ThreadCount(const CommandLine &line);

} // namespace wfhost

#endif
