#include "plugin_check.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "analysis.h"
#include "error.h"
#include "number_format.h"
#include "owned_state.h"
#include "resampling_kernel.h"
#include "text_encoding.h"
#include "weight_table.h"

namespace wfhost {
namespace {

// Distances at which every property is probed, besides a 1/64 grid out to
// two sample spacings past the radius.
std::vector<double> ProbeDistances(int radius) {
    std::vector<double> distances;
    for (int k = 0; k <= (radius + 2) * 64; ++k) {
        distances.push_back(k / 64.0);
    }
    const double r = radius;
    for (const double x :
         {1e-300, 4.9406564584124654e-324, DBL_MIN, 1e-17, DBL_EPSILON, 0.1, 1.0 / 3.0, 0.7071,
          std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), std::nextafter(r, 0.0), r,
          std::nextafter(r, 2.0 * r + 1.0), r + 1e-9, 2.0 * r, 10.0 * r, 1e6, 1e300, DBL_MAX}) {
        distances.push_back(x);
    }
    return distances;
}

bool SameValue(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The first counterexample found for one property over all parameters.
struct Finding {
    std::optional<std::string> failure;
    void fail(const std::string &text) {
        if (!failure) {
            failure = text;
        }
    }
};

std::string At(const std::string &kernel, double x) {
    return kernel + "(" + FormatDouble(x) + ")";
}

// The flat-field ripple over an entry's parameters: the largest, and the
// parameters above kRippleWarning.
struct RippleFindings {
    bool measured = false;
    double largest = 0.0;
    std::string largestAt;
    std::vector<int> above;
    std::optional<std::string> unmeasured;

    void offer(double ripple, const std::string &label, int param) {
        if (!measured || ripple > largest) {
            measured = true;
            largest = ripple;
            largestAt = label;
        }
        if (ripple > kRippleWarning) {
            above.push_back(param);
        }
    }
};

struct EntryFindings {
    Finding create, finite, even, zero, sums;
    SmallestTapSum smallest;
    RippleFindings ripple;
};

// One state of an entry, sampled where every property can fail: finite, even
// and exactly 0 from the radius outward.
void CheckValues(const OwnedState &kernel, const std::string &label, int radius,
                 EntryFindings &found) {
    for (const double x : ProbeDistances(radius)) {
        const double plus = kernel(x);
        const double minus = kernel(-x);
        if (!std::isfinite(plus) || !std::isfinite(minus)) {
            found.finite.fail(At(label, std::isfinite(plus) ? -x : x) + " = " +
                              FormatDouble(std::isfinite(plus) ? minus : plus));
        }
        if (!SameValue(plus, minus)) {
            found.even.fail(At(label, x) + " = " + FormatDouble(plus) + " but " + At(label, -x) +
                            " = " + FormatDouble(minus));
        }
        if (x >= radius && (plus != 0.0 || minus != 0.0)) {
            found.zero.fail(At(label, plus != 0.0 ? x : -x) + " = " +
                            FormatDouble(plus != 0.0 ? plus : minus) + " at or past radius " +
                            std::to_string(radius));
        }
    }
    const double infinity = std::numeric_limits<double>::infinity();
    if (kernel(infinity) != 0.0 || kernel(-infinity) != 0.0) {
        found.zero.fail(At(label, infinity) + " is not 0");
    }
}

// The raw tap sums that resize would divide by, at every phase, for
// enlargement and for each reduction.
void CheckTapSums(const OwnedState &kernel, const std::string &label, int radius,
                  EntryFindings &found) {
    Taps taps;
    for (const int reduction : kCheckReductions) {
        const std::string scale =
            reduction == 1 ? ", enlargement" : ", reduction by " + std::to_string(reduction);
        for (int j = 0; j < kCheckPhases; ++j) {
            const double phase = static_cast<double>(j) / kCheckPhases;
            SampleTaps(kernel, radius, phase, reduction, taps);
            const std::string where = label + scale + ", phase " + FormatDouble(phase);
            if (!SafeTapSum(taps.sum)) {
                found.sums.fail("raw tap sum " + FormatShort(taps.sum) + " at " + where);
            } else {
                found.smallest.offer(taps.sum, where);
            }
        }
    }
}

// How much a flat field ripples through this state's raw tap sums, as
// `wfhost analyse` measures it. A kernel that cannot be measured (values
// that are not finite, an area of 0) is noted, not failed: the other checks
// report the fault itself.
void CheckRipple(const WindowFuncPluginInfo &record, int param, const std::string &label,
                 EntryFindings &found) {
    try {
        const ResamplingKernel kernel(
            record, record.paramName != nullptr ? std::optional<long long>(param) : std::nullopt);
        found.ripple.offer(FlatFieldRipple(KernelIntegrals(kernel)), label, param);
    } catch (const Error &error) {
        if (!found.ripple.unmeasured) {
            found.ripple.unmeasured = label + ": " + error.what();
        }
    }
}

// "1..3, 5" for {1, 2, 3, 5}.
std::string Ranges(const std::vector<int> &values) {
    std::string text;
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(values[i]) +
                (j > i ? ".." + std::to_string(values[j]) : "");
        i = j + 1;
    }
    return text;
}

void CheckParameter(const WindowFuncPluginInfo &record, int param, EntryFindings &found) {
    const std::string label = KernelLabel(record, param);
    const OwnedState kernel(record, static_cast<std::int16_t>(param));
    if (!kernel.valid()) {
        found.create.fail("create(" + std::to_string(param) + ") returned null");
        return;
    }
    const int radius = kernel.radius();
    if (radius < 1 || radius > kMaxKernelRadius) {
        found.create.fail(label + " has radius " + std::to_string(radius) + ", outside 1.." +
                          std::to_string(kMaxKernelRadius));
        return;
    }
    CheckValues(kernel, label, radius, found);
    CheckTapSums(kernel, label, radius, found);
    CheckRipple(record, param, label, found);
}

class Checker {
public:
    explicit Checker(CheckReport &report) : report_(report) {}
    void add(bool passed, const std::string &subject, const std::string &what,
             const std::string &detail) {
        report_.results.push_back({passed, subject, what, detail});
    }
    void add(const Finding &finding, const std::string &subject, const std::string &what,
             const std::string &evidence) {
        add(!finding.failure, subject, what, finding.failure.value_or(evidence));
    }
    void warn(bool warning, const std::string &subject, const std::string &what,
              const std::string &detail) {
        report_.results.push_back({true, subject, what, detail, warning});
    }
    void offer(const SmallestTapSum &smallest) {
        if (smallest.found) {
            report_.smallest.offer(smallest.sum, smallest.where);
        }
    }

private:
    CheckReport &report_;
};

// The null fields among the name and the four operations, "" when none.
std::string MissingFields(const WindowFuncPluginInfo &record) {
    std::string missing;
    for (const auto &[field, present] : {std::pair{"name", record.name != nullptr},
                                         {"create", record.create != nullptr},
                                         {"evaluate", record.evaluate != nullptr},
                                         {"getRadius", record.getRadius != nullptr},
                                         {"destroy", record.destroy != nullptr}}) {
        if (!present) {
            missing += (missing.empty() ? "" : ", ") + std::string(field);
        }
    }
    return missing;
}

// What is wrong with a record's name, "" when nothing.
std::string NameProblem(const char *name, int uses) {
    bool ascii = true;
    for (const char *c = name; *c != '\0'; ++c) {
        ascii = ascii && *c >= 0x20 && *c < 0x7F;
    }
    if (*name == '\0') {
        return "the name is empty";
    }
    if (!ascii) {
        return "the name is not printable ASCII";
    }
    if (uses > 1) {
        return "the name is used by " + std::to_string(uses) + " records";
    }
    return "";
}

void CheckParameterFields(const WindowFuncPluginInfo &record, const std::string &subject,
                          Checker &check) {
    const std::string range = "paramMin " + std::to_string(record.paramMin) + ", paramDefault " +
                              std::to_string(record.paramDefault) + ", paramMax " +
                              std::to_string(record.paramMax);
    if (record.paramName == nullptr) {
        const bool zero = record.paramMin == 0 && record.paramMax == 0 && record.paramDefault == 0;
        check.add(zero, subject, "no parameter: range fields are 0", range);
        return;
    }
    const bool ordered =
        record.paramMin <= record.paramDefault && record.paramDefault <= record.paramMax;
    check.add(ordered, subject, "paramMin <= paramDefault <= paramMax", range);
    const std::optional<std::string> utf8 = ShiftJisToUtf8(record.paramName);
    const bool decodes = utf8 && !utf8->empty();
    const std::optional<std::string> meaning = decodes ? ParamMeaning(*utf8) : std::nullopt;
    check.add(decodes, subject, "parameter label is Shift-JIS",
              decodes ? "\"" + *utf8 + "\"" + (meaning ? " (" + *meaning + ")" : "")
              : utf8  ? "the label is empty"
                      : "the label bytes are not code page 932");
}

// One line for the entry's ripple: a warning when some parameter ripples
// above kRippleWarning or could not be measured. Nothing when no state could
// be made at all (the create check fails for that).
void CheckRippleFindings(const RippleFindings &ripple, bool hasParam, const std::string &entry,
                         Checker &check) {
    if (!ripple.measured && !ripple.unmeasured) {
        return;
    }
    std::string detail;
    if (ripple.measured) {
        detail = "largest " + FormatShort(100.0 * ripple.largest) + "%" +
                 (hasParam && ripple.largest > 0.0 ? " at " + ripple.largestAt : "");
        if (hasParam && !ripple.above.empty()) {
            detail += "; above it at p=" + Ranges(ripple.above);
        }
    }
    if (ripple.unmeasured) {
        detail +=
            (detail.empty() ? "" : "; ") + std::string("not measured at ") + *ripple.unmeasured;
    }
    if (!ripple.above.empty()) {
        detail += " (hosts that do not normalise taps show it)";
    }
    check.warn(!ripple.above.empty() || ripple.unmeasured.has_value(), entry,
               "flat-field ripple at most " + FormatShort(100.0 * kRippleWarning) + "%", detail);
}

// Every parameter of the record's range, through all four operations.
void CheckEntry(const WindowFuncPluginInfo &record, const std::string &subject, Checker &check) {
    const bool hasParam = record.paramName != nullptr;
    const int low = hasParam ? record.paramMin : 0;
    const int high = hasParam ? record.paramMax : 0;
    if (low > high) {
        return;
    }
    EntryFindings found;
    for (int param = low; param <= high; ++param) {
        CheckParameter(record, param, found);
    }
    const std::string entry =
        hasParam ? subject + " p=" + std::to_string(low) + ".." + std::to_string(high) : subject;
    check.add(found.create, entry,
              "create gives a state, radius 1.." + std::to_string(kMaxKernelRadius),
              "every parameter");
    check.add(found.finite, entry, "values finite for finite distances",
              "1/64 grid to radius + 2, and extreme distances");
    check.add(found.even, entry, "exactly even", "f(-x) == f(x) at every probe");
    check.add(found.zero, entry, "exactly 0 from the radius outward",
              "at the radius, just past it, far out and at infinity");
    check.add(found.sums, entry, "raw tap sums positive and far from underflow",
              found.smallest.found
                  ? "smallest " + FormatShort(found.smallest.sum) + " at " + found.smallest.where
                  : "no sums");
    check.offer(found.smallest);
    CheckRippleFindings(found.ripple, hasParam, entry, check);
}

void CheckRecord(std::size_t index, const WindowFuncPluginInfo &record,
                 const std::map<std::string, int> &nameCounts, Checker &check) {
    const std::string subject = "[" + std::to_string(index) + "] " + RecordName(record);
    const std::string missing = MissingFields(record);
    check.add(missing.empty(), subject, "pointers non-null",
              missing.empty() ? "name and all four operations" : "null: " + missing);
    if (record.name != nullptr) {
        const std::string problem = NameProblem(record.name, nameCounts.at(record.name));
        check.add(problem.empty(), subject, "name non-empty, ASCII and unique",
                  problem.empty() ? "\"" + std::string(record.name) + "\"" : problem);
    }
    CheckParameterFields(record, subject, check);
    if (missing.empty()) {
        CheckEntry(record, subject, check);
    }
}

} // namespace

void SmallestTapSum::offer(double candidate, const std::string &place) {
    if (!found || candidate < sum) {
        found = true;
        sum = candidate;
        where = place;
    }
}

int CheckReport::warnings() const {
    int count = 0;
    for (const CheckResult &result : results) {
        count += result.warning ? 1 : 0;
    }
    return count;
}

int CheckReport::failures() const {
    int count = 0;
    for (const CheckResult &result : results) {
        count += result.passed ? 0 : 1;
    }
    return count;
}

std::string CheckReport::text() const {
    std::string out;
    for (const CheckResult &result : results) {
        // A failure or a warning gives its evidence after a colon, a pass
        // in brackets.
        const bool plain = result.passed && !result.warning;
        out +=
            std::string(!result.passed   ? "FAIL  "
                        : result.warning ? "WARN  "
                                         : "PASS  ") +
            result.subject + ": " + result.what +
            (result.detail.empty() ? ""
                                   : (plain ? " (" : ": ") + result.detail + (plain ? ")" : "")) +
            "\n";
    }
    if (smallest.found) {
        out += "smallest raw tap sum: " + FormatShort(smallest.sum, 6) + " at " + smallest.where +
               " (refused below " + FormatShort(kMinSafeTapSum) + ")\n";
    }
    out += std::to_string(results.size()) + " checks, " + std::to_string(failures()) + " failed, " +
           std::to_string(warnings()) + (warnings() == 1 ? " warning\n" : " warnings\n");
    return out;
}

CheckReport CheckPlugin(const PluginLibrary &library) {
    CheckReport report;
    Checker check(report);
    const Catalogue records = library.catalogue();
    const bool ends = records.endsWithNull();
    check.add(!records.empty() && ends, "catalogue", "non-empty and ends with null",
              records.empty() ? "index 0 is already null"
              : ends          ? std::to_string(records.size()) + " records"
                     : "no null within " + std::to_string(Catalogue::kMaxSize) + " indices");
    std::map<std::string, int> nameCounts;
    for (const WindowFuncPluginInfo *record : records) {
        if (record->name != nullptr) {
            ++nameCounts[record->name];
        }
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        CheckRecord(i, *records[i], nameCounts, check);
    }
    return report;
}

} // namespace wfhost
