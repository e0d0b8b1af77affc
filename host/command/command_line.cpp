/*
 * Parses a command line in two stages. The scan sorts arguments into positionals and raw texts
 * kept per option; only then, and only if help was not asked for, are the texts converted and
 * stored through the targets' pointers. The number parsers at the end serve that second stage and
 * can be called on their own. Texts and positionals add up in the object, so one CommandLine is
 * meant for one parse.
 */
#include "command_line.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "text_table.h"

namespace wfhost {
namespace {

// "-5" and "-.5" are numbers, not options.
bool LooksLikeOption(const std::string &arg) {
    // A lone "-" is too short to be an option and becomes a positional. "--" does pass as one, so
    // scan has to test for it by name.
    if (arg.size() < 2 || arg[0] != '-') {
        return false;
    }
    return arg[1] == '-' || !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

// Reads `text` into the option's target, by the target's type.
void Store(const Option &option, const std::string &text) {
    const std::string name = "--" + option.longName;
    // std::visit picks the overload that matches the target's type; a type added to OptionTarget
    // without an overload here does not compile.
    struct Reader {
        const std::string &text;
        const std::string &name;
        void operator()(bool *flag) const { *flag = true; }
        void operator()(std::optional<std::string> *value) const { *value = text; }
        void operator()(std::optional<long long> *value) const {
            *value = ParseInteger(text, name);
        }
        void operator()(std::optional<double> *value) const { *value = ParseDouble(text, name); }
        void operator()(PositiveNumber positive) const {
            const double value = ParseDouble(text, name);
            // ParseDouble has already refused infinities and NaN, so this leaves out zero and the
            // negative numbers.
            if (!(value > 0.0)) {
                throw UsageError(name + " must be greater than 0");
            }
            *positive.value = value;
        }
        void operator()(std::optional<std::uint64_t> *value) const {
            *value = ParseByteSize(text, name);
        }
        void operator()(std::vector<std::string> *values) const { values->push_back(text); }
    };
    std::visit(Reader{text, name}, option.target);
}

} // namespace

CommandLine::CommandLine(std::string command, std::string usage, std::string summary,
                         std::vector<Option> options)
    : command_(std::move(command)), usage_(std::move(usage)), summary_(std::move(summary)) {
    // The slots are created only here, so the pointers that find and findShort return stay valid
    // throughout the scan.
    for (Option &option : options) {
        slots_.push_back({std::move(option), {}});
    }
}

// Names have to match in full; an abbreviation such as --js for --json is unknown.
CommandLine::Slot *CommandLine::find(std::string_view longName) {
    for (Slot &slot : slots_) {
        if (slot.option.longName == longName) {
            return &slot;
        }
    }
    return nullptr;
}

CommandLine::Slot *CommandLine::findShort(char shortName) {
    for (Slot &slot : slots_) {
        // 0 stands for no short name and must not match anything.
        if (slot.option.shortName != 0 && slot.option.shortName == shortName) {
            return &slot;
        }
    }
    return nullptr;
}

bool CommandLine::parse(const Arguments &args) {
    scan(args);
    if (help_) {
        std::fputs(helpText().c_str(), stdout);
        return false;
    }
    // An option that was not given leaves its target untouched, which keeps the caller's default.
    // Of a repeated single-valued option only the last text is converted, so in "--size x --size
    // 2G" the bad x goes unnoticed. Conversion follows the order of the table, not that of the
    // command line.
    for (const Slot &slot : slots_) {
        if (std::holds_alternative<std::vector<std::string> *>(slot.option.target)) {
            for (const std::string &text : slot.texts) {
                Store(slot.option, text);
            }
        } else if (!slot.texts.empty()) {
            Store(slot.option, slot.texts.back());
        }
    }
    return true;
}

// Scanning goes on after --help, so an unknown option is still an error beside it, while a badly
// formed number is not, as nothing gets converted.
void CommandLine::scan(const Arguments &args) {
    bool optionsEnded = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string &arg = args[at];
        if (optionsEnded || !LooksLikeOption(arg)) {
            positionals_.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            help_ = true;
        } else {
            scanOption(args, at);
        }
    }
}

// The option at args[at] and its value, which is inline (--name=VALUE) or
// the next argument; `at` moves past what it takes.
void CommandLine::scanOption(const Arguments &args, std::size_t &at) {
    const std::string &arg = args[at];
    Slot *slot = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown = arg;
    if (arg[1] == '-') {
        // The first '=' splits name from value, so a value may contain more of them. In
        // "--size=2G" it is at index 6, and the 4 characters from index 2 are the name. Without
        // one, npos as the count takes the rest of the argument.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
        if (equals != std::string::npos) {
            inlineValue = arg.substr(equals + 1);
            shown = "--" + name;
        }
        slot = find(name);
    } else {
        // As getopt reads them: "-q85" is -q with the value 85, and "-ab"
        // the flags -a and -b (up to one that takes a value, which takes the
        // rest).
        shown = arg.substr(0, 2);
        slot = findShort(arg[1]);
        if (slot != nullptr && arg.size() > 2) {
            if (!slot->option.valueName.empty()) {
                inlineValue = arg.substr(2);
            } else {
                // A flag at the head of a cluster is recorded, and the rest is scanned again as an
                // argument of its own: "-ab" records -a and then reads "-b".
                slot->texts.emplace_back();
                Arguments rest = {"-" + arg.substr(2)};
                std::size_t first = 0;
                scanOption(rest, first);
                return;
            }
        }
    }
    if (slot == nullptr) {
        throw UsageError("unknown option '" + shown + "'");
    }
    const Option &option = slot->option;
    // An empty valueName is what makes an option a flag here, not the type of its target, so the
    // two have to agree in the table. Even the empty value of "--json=" is refused.
    if (option.valueName.empty()) {
        if (inlineValue) {
            throw UsageError("option '" + shown + "' takes no value");
        }
        slot->texts.emplace_back();
        return;
    }
    if (!inlineValue) {
        if (at + 1 >= args.size()) {
            throw UsageError("option '" + shown + "' needs a value (" + option.valueName + ")");
        }
        // The next argument is taken whatever it looks like, so a value may begin with a dash.
        // Advancing `at` keeps scan from reading it again.
        inlineValue = args[++at];
    }
    slot->texts.push_back(std::move(*inlineValue));
}

std::string CommandLine::helpText() const {
    std::string text = "usage: wfhost " + usage_ + "\n\n" + summary_ + "\n";
    if (!slots_.empty()) {
        text += "\noptions:\n";
    }
    // The empty first column indents every line by two spaces.
    std::vector<std::vector<std::string>> rows;
    for (const Slot &slot : slots_) {
        const Option &option = slot.option;
        // Four spaces take the place of "-x, ", so the long names line up whether or not there is
        // a short one.
        std::string spelled = option.shortName != 0 ? std::string("-") + option.shortName + ", "
                                                    : std::string("    ");
        spelled += "--" + option.longName;
        if (!option.valueName.empty()) {
            spelled += " " + option.valueName;
        }
        rows.push_back({"", std::move(spelled), option.help});
    }
    // Help has no slot, because scan recognises it directly, so its line is added by hand.
    rows.push_back({"", "-h, --help", "show this help"});
    return text + AlignColumns(rows);
}

void CommandLine::expectPositionals(std::size_t min, std::size_t max, std::string_view what) const {
    if (positionals_.size() < min) {
        throw UsageError("missing " + std::string(what));
    }
    if (positionals_.size() > max) {
        // With more than `max` positionals, index `max` is the first one too many.
        throw UsageError("unexpected argument '" + positionals_[max] + "'");
    }
}

namespace {

// `text` as a number of type T, read with std::from_chars (whatever the
// locale), with an optional '+' before it; nullopt unless all of the text is
// the number.
template <typename T>
std::optional<T> FromChars(std::string_view text) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    // std::from_chars accepts a minus sign but no plus, so the plus is skipped here. In "+-5" it
    // is left in place, which makes the parse fail.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') {
        ++begin;
    }
    T value{};
    const auto result = std::from_chars(begin, end, value);
    // A result that stops early means trailing text: "12px" is refused, not read as 12. A value
    // out of the type's range is refused as well.
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

double ParseDouble(std::string_view text, std::string_view what) {
    const std::optional<double> value = FromChars<double>(text);
    // std::from_chars also reads "inf" and "nan", so finiteness needs its own test.
    if (!value || !std::isfinite(*value)) {
        throw UsageError(std::string(what) + " must be a finite number, not '" + std::string(text) +
                         "'");
    }
    return *value;
}

long long ParseInteger(std::string_view text, std::string_view what) {
    const std::optional<long long> value = FromChars<long long>(text);
    if (!value) {
        throw UsageError(std::string(what) + " must be a whole number, not '" + std::string(text) +
                         "'");
    }
    return *value;
}

std::uint64_t ParseByteSize(std::string_view text, std::string_view what) {
    constexpr std::pair<char, unsigned> kSuffixes[] = {{'K', 10}, {'M', 20}, {'G', 30}};
    std::string_view digits = text;
    std::uint64_t multiplier = 1;
    for (const auto &[suffix, shift] : kSuffixes) {
        // One suffix at most, in either case: "2g" leaves "2" with a shift of 30 and gives
        // 2147483648, while "2KM" leaves "2K" and fails.
        if (!digits.empty() && std::toupper(static_cast<unsigned char>(digits.back())) == suffix) {
            multiplier = 1ULL << shift;
            digits.remove_suffix(1);
            break;
        }
    }
    std::uint64_t value = 0;
    // Read as unsigned and without the help of FromChars, so neither sign is accepted.
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Dividing the limit avoids an overflow in the product. Results stay within 63 bits: with G
    // the largest number accepted is 8589934591.
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
        value == 0 || value > (UINT64_MAX >> 1) / multiplier) {
        throw UsageError(std::string(what) + " must be a positive size such as 512M or 2G, not '" +
                         std::string(text) + "'");
    }
    return value * multiplier;
}

} // namespace wfhost
