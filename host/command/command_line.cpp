#include "command_line.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "error.h"

namespace wfhost {

CommandLine::CommandLine(std::string command, std::string usage, std::string summary)
    : command_(std::move(command)), usage_(std::move(usage)), summary_(std::move(summary)) {}

void CommandLine::addOption(std::string longName, char shortName, std::string valueName,
                            std::string help) {
    options_.push_back({std::move(longName), shortName, std::move(valueName), std::move(help),
                        std::nullopt, false});
}

CommandLine::Option *CommandLine::find(std::string_view longName) {
    for (Option &option : options_) {
        if (option.longName == longName) {
            return &option;
        }
    }
    return nullptr;
}

const CommandLine::Option *CommandLine::find(std::string_view longName) const {
    return const_cast<CommandLine *>(this)->find(longName);
}

CommandLine::Option *CommandLine::findShort(char shortName) {
    for (Option &option : options_) {
        if (option.shortName != 0 && option.shortName == shortName) {
            return &option;
        }
    }
    return nullptr;
}

void CommandLine::parse(const std::vector<std::string> &args) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
            (arg[1] != '-' &&
             (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.'))) {
            positionals_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            help_ = true;
            continue;
        }
        Option *option = nullptr;
        std::optional<std::string> inlineValue;
        std::string shown = arg;
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            if (equals != std::string::npos) {
                inlineValue = arg.substr(equals + 1);
                shown = "--" + name;
            }
            option = find(name);
        } else if (arg.size() == 2) {
            option = findShort(arg[1]);
        }
        if (option == nullptr) {
            throw UsageError("unknown option '" + shown + "'");
        }
        if (option->valueName.empty()) {
            if (inlineValue) {
                throw UsageError("option '" + shown + "' takes no value");
            }
            option->seen = true;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                throw UsageError("option '" + shown + "' needs a value (" + option->valueName +
                                 ")");
            }
            inlineValue = args[++i];
        }
        option->seen = true;
        option->value = std::move(inlineValue);
    }
}

std::string CommandLine::helpText() const {
    std::string text = "usage: wfhost " + usage_ + "\n\n" + summary_ + "\n";
    if (!options_.empty()) {
        text += "\noptions:\n";
    }
    std::vector<std::string> left;
    std::size_t width = 0;
    for (const Option &option : options_) {
        std::string spelled = option.shortName != 0 ? std::string("-") + option.shortName + ", "
                                                    : std::string("    ");
        spelled += "--" + option.longName;
        if (!option.valueName.empty()) {
            spelled += " " + option.valueName;
        }
        width = std::max(width, spelled.size());
        left.push_back(std::move(spelled));
    }
    left.emplace_back("-h, --help");
    width = std::max(width, left.back().size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        const std::string &help = i < options_.size() ? options_[i].help : "show this help";
        text += "  " + left[i] + std::string(width - left[i].size() + 2, ' ') + help + "\n";
    }
    return text;
}

bool CommandLine::flag(std::string_view longName) const {
    const Option *option = find(longName);
    return option != nullptr && option->seen;
}

std::optional<std::string> CommandLine::value(std::string_view longName) const {
    const Option *option = find(longName);
    return option != nullptr ? option->value : std::nullopt;
}

void CommandLine::expectPositionals(std::size_t min, std::size_t max, std::string_view what) const {
    if (positionals_.size() < min) {
        throw UsageError("missing " + std::string(what));
    }
    if (positionals_.size() > max) {
        throw UsageError("unexpected argument '" + positionals_[max] + "'");
    }
}

double ParseDouble(std::string_view text, std::string_view what) {
    const std::string copy(text);
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || errno == ERANGE ||
        !std::isfinite(value)) {
        throw UsageError(std::string(what) + " must be a finite number, not '" + copy + "'");
    }
    return value;
}

long long ParseInteger(std::string_view text, std::string_view what) {
    long long value = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        throw UsageError(std::string(what) + " must be a whole number, not '" + std::string(text) +
                         "'");
    }
    return value;
}

std::uint64_t ParseByteSize(std::string_view text, std::string_view what) {
    std::string_view digits = text;
    std::uint64_t multiplier = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'k':
        case 'K':
            multiplier = 1ULL << 10;
            break;
        case 'm':
        case 'M':
            multiplier = 1ULL << 20;
            break;
        case 'g':
        case 'G':
            multiplier = 1ULL << 30;
            break;
        default:
            break;
        }
        if (multiplier != 1) {
            digits.remove_suffix(1);
        }
    }
    std::uint64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
        value == 0 || value > (UINT64_MAX >> 1) / multiplier) {
        throw UsageError(std::string(what) + " must be a positive size such as 512M or 2G, not '" +
                         std::string(text) + "'");
    }
    return value * multiplier;
}

} // namespace wfhost
