// A small command-line parser: GNU-style long options (--name VALUE,
// --name=VALUE), single-letter aliases (-o VALUE), flags, positionals, "--"
// to end options, and a generated --help text. Each command declares its
// options as a table of name, value type and the variable that receives the
// value; the parser converts every value to that type.
#ifndef WFHOST_COMMAND_LINE_H
#define WFHOST_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"

namespace wfhost {

// A malformed command line: reported with a pointer to --help.
class UsageError : public Error {
public:
    using Error::Error;
};

using Arguments = std::vector<std::string>;

// A finite number greater than 0.
struct PositiveNumber {
    std::optional<double> *value;
};

// Where an option's value goes, which also says how its text is read: a flag
// (bool), text, a whole number, a finite number, a positive number, a byte
// count with an optional K, M or G suffix, or texts (an option that may be
// given again, each value kept in order). For the others the last one given
// counts.
using OptionTarget = std::variant<bool *, std::optional<std::string> *, std::optional<long long> *,
                                  std::optional<double> *, PositiveNumber,
                                  std::optional<std::uint64_t> *, std::vector<std::string> *>;

struct Option {
    std::string longName;
    char shortName = 0;    // 0: none
    std::string valueName; // shown in the help text; empty for a flag
    std::string help;
    OptionTarget target;
};

class CommandLine {
public:
    // `usage` is the synopsis after "wfhost", `summary` one or more lines
    // describing what the command does.
    CommandLine(std::string command, std::string usage, std::string summary,
                std::vector<Option> options);

    // Fills the options' targets and the positionals. Returns false when
    // --help was given: the help text has then been printed on standard
    // output, and the command has nothing more to do. Throws UsageError on
    // an unknown option, a missing value or one of the wrong type.
    bool parse(const Arguments &args);

    std::string helpText() const;
    const std::vector<std::string> &positionals() const { return positionals_; }

    // Throws UsageError unless the number of positionals is within range.
    void expectPositionals(std::size_t min, std::size_t max, std::string_view what) const;

private:
    struct Slot {
        Option option;
        std::vector<std::string> texts; // as given, in order; "" for a flag
    };

    void scan(const Arguments &args);
    void scanOption(const Arguments &args, std::size_t &at);
    Slot *find(std::string_view longName);
    Slot *findShort(char shortName);

    std::string command_;
    std::string usage_;
    std::string summary_;
    std::vector<Slot> slots_;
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
