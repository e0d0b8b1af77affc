// A small command-line parser: GNU-style long options (--name VALUE,
// --name=VALUE), single-letter aliases (-o VALUE), flags, positionals, "--"
// to end options, and a generated --help text.
#ifndef WFHOST_COMMAND_LINE_H
#define WFHOST_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace wfhost {

// A malformed command line: reported with a pointer to --help.
class UsageError : public Error {
public:
    using Error::Error;
};

class CommandLine {
public:
    // `usage` is the synopsis after "wfhost", `summary` one or more lines
    // describing what the command does.
    CommandLine(std::string command, std::string usage, std::string summary);

    // An option taking a value when `valueName` is non-empty, else a flag.
    void addOption(std::string longName, char shortName, std::string valueName, std::string help);

    // Throws UsageError on an unknown option or a missing value.
    void parse(const std::vector<std::string> &args);

    bool helpRequested() const { return help_; }
    std::string helpText() const;
    const std::string &command() const { return command_; }

    bool flag(std::string_view longName) const;
    std::optional<std::string> value(std::string_view longName) const;
    const std::vector<std::string> &positionals() const { return positionals_; }

    // Throws UsageError unless the number of positionals is within range.
    void expectPositionals(std::size_t min, std::size_t max, std::string_view what) const;

private:
    struct Option {
        std::string longName;
        char shortName;
        std::string valueName;
        std::string help;
        std::optional<std::string> value;
        bool seen = false;
    };
    Option *find(std::string_view longName);
    const Option *find(std::string_view longName) const;
    Option *findShort(char shortName);

    std::string command_;
    std::string usage_;
    std::string summary_;
    std::vector<Option> options_;
    std::vector<std::string> positionals_;
    bool help_ = false;
};

// Number parsers that name the offending option in their UsageError.
double ParseDouble(std::string_view text, std::string_view what);
long long ParseInteger(std::string_view text, std::string_view what);
// A byte count with an optional K, M or G suffix (binary multiples).
std::uint64_t ParseByteSize(std::string_view text, std::string_view what);

} // namespace wfhost

#endif
