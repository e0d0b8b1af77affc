/*
 * Checks a plug-in's records and kernels and gathers the outcome as passes, warnings and failures.
 * CheckPlugin asks a worker for the catalogue's extent and each record's facts, judges the fields
 * itself, then sends one entry task for each record that has its operations. In the worker,
 * EntryTask runs CheckEntry, which collects findings over many parameters in one EntryFindings and
 * packs the results into a reply that MergeEntry unpacks. Requests and replies carry values in
 * order, so each writer and its reader must change together. A worker that dies costs one failed
 * result, and the remaining records are still tried.
 */
#include "plugin_check.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "analysis.h"
#include "error.h"
#include "isolated_catalogue.h"
#include "number_format.h"
#include "owned_state.h"
#include "plugin_call.h"
#include "plugin_catalogue.h"
#include "plugin_worker.h"
#include "resampling_kernel.h"
#include "text_encoding.h"
#include "weight_table.h"

namespace wfhost {
namespace {

// Distances at which every property is probed, besides a 1/64 grid out to
// two sample spacings past the radius.
std::vector<double> ProbeDistances(int radius) {
    std::vector<double> distances;
    // Radius 3 gives k from 0 to 320, so 0 to 5 in steps that are exact in binary.
    for (int k = 0; k <= (radius + 2) * 64; ++k) {
        distances.push_back(k / 64.0);
    }
    const double r = radius;
    // Values where kernel formulas tend to break: the smallest subnormal and normal doubles, the
    // neighbours of 1 and of the radius on both sides, and distances so large that squaring them
    // overflows.
    for (const double x :
         {1e-300, 4.9406564584124654e-324, DBL_MIN, 1e-17, DBL_EPSILON, 0.1, 1.0 / 3.0, 0.7071,
          std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), std::nextafter(r, 0.0), r,
          std::nextafter(r, 2.0 * r + 1.0), r + 1e-9, 2.0 * r, 10.0 * r, 1e6, 1e300, DBL_MAX}) {
        distances.push_back(x);
    }
    return distances;
}

bool SameValue(double a, double b) {
    // NaN on both sides counts as even, so it is reported as not finite without a second failure
    // for evenness. 0 and -0 are equal here.
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The first counterexample found for one property over all parameters.
struct Finding {
    std::optional<std::string> failure;
    // Later failures are ignored, so the text names the first parameter and distance that failed
    // in checking order.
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
    // Tells a largest ripple of 0 from no measurement at all.
    bool measured = false;
    double largest = 0.0;
    std::string largestAt;
    std::vector<int> above;
    // The first parameter that could not be measured, with the error's text.
    std::optional<std::string> unmeasured;

    void offer(double ripple, const std::string &label, int param) {
        // The first offer is taken whatever its value; after that an equal ripple keeps the
        // earlier label.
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

// Shared by all parameters of one entry, so the report has one line for each property rather than
// one for each parameter.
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
        // Both signs are sampled at each distance; the message names the side that failed, and the
        // positive one when both did.
        if (!std::isfinite(plus) || !std::isfinite(minus)) {
            found.finite.fail(At(label, std::isfinite(plus) ? -x : x) + " = " +
                              FormatDouble(std::isfinite(plus) ? minus : plus));
        }
        // Compared without a tolerance: a difference in the last bit is a failure.
        if (!SameValue(plus, minus)) {
            found.even.fail(At(label, x) + " = " + FormatDouble(plus) + " but " + At(label, -x) +
                            " = " + FormatDouble(minus));
        }
        // The radius itself must already give 0. NaN differs from 0, so it fails here as well as
        // in the finite check.
        if (x >= radius && (plus != 0.0 || minus != 0.0)) {
            found.zero.fail(At(label, plus != 0.0 ? x : -x) + " = " +
                            FormatDouble(plus != 0.0 ? plus : minus) + " at or past radius " +
                            std::to_string(radius));
        }
    }
    // Infinity is kept out of the probe list because the finite and even checks speak of finite
    // distances; here the one demand is 0, which NaN also fails.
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
            // Phases run from 0 up to, but not including, 1.
            const double phase = static_cast<double>(j) / kCheckPhases;
            SampleTaps(kernel, radius, phase, reduction, taps);
            const std::string where = label + scale + ", phase " + FormatDouble(phase);
            // A refused sum becomes the counterexample and is not offered, so the smallest sum
            // reported is the smallest among the accepted ones.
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
        // A record without a parameter name is built with no parameter, although CheckEntry passes
        // 0 for it.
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
    // Each turn writes one run and jumps past it. Runs are joined only where neighbours in the
    // list differ by 1, so ascending input gives the shortest text.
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

// Runs all checks for one parameter. A state that cannot be used ends this parameter but not the
// entry, and its failure is kept in `create`.
void CheckParameter(const WindowFuncPluginInfo &record, int param, EntryFindings &found) {
    const std::string label = KernelLabel(record, param);
    const OwnedState kernel(record, static_cast<std::int16_t>(param), KeptForever(label));
    // Has to come before the radius is asked for, which needs a state.
    if (!kernel.valid()) {
        found.create.fail("create(" + std::to_string(param) + ") returned null");
        return;
    }
    const int radius = kernel.radius();
    // The radius sets the length of the probe list and of the tap loops, so a value out of range
    // must stop here before either is built.
    if (radius < 1 || radius > kMaxKernelRadius) {
        found.create.fail(label + " has radius " + std::to_string(radius) + ", outside 1.." +
                          std::to_string(kMaxKernelRadius));
        return;
    }
    CheckValues(kernel, label, radius, found);
    CheckTapSums(kernel, label, radius, found);
    CheckRipple(record, param, label, found);
}

// Adds results to a report it refers to but does not own; the report must outlive it.
class Checker {
public:
    explicit Checker(CheckReport &report) : report_(report) {}
    void add(bool passed, const std::string &subject, const std::string &what,
             const std::string &detail) {
        report_.results.push_back({passed, subject, what, detail});
    }
    void add(CheckResult result) { report_.results.push_back(std::move(result)); }
    // A finding passes when it has no failure. On failure the counterexample takes the place of
    // the evidence text.
    void add(const Finding &finding, const std::string &subject, const std::string &what,
             const std::string &evidence) {
        add(!finding.failure, subject, what, finding.failure.value_or(evidence));
    }
    // Stored as passed with the warning flag set, so warnings() counts it and failures() does not.
    void warn(bool warning, const std::string &subject, const std::string &what,
              const std::string &detail) {
        report_.results.push_back({true, subject, what, detail, warning});
    }
    // An entry with no accepted sum is skipped, or its untouched sum would compete for the
    // report's smallest.
    void offer(const SmallestTapSum &smallest) {
        if (smallest.found) {
            report_.smallest.offer(smallest.sum, smallest.where);
        }
    }

private:
    CheckReport &report_;
};

// The null fields among the name and the four operations, "" when none.
std::string MissingFields(const RecordFacts &record) {
    std::string missing;
    // The parameter label is left out because a null one is allowed: it marks a record without a
    // parameter.
    for (const auto &[field, present] : {std::pair{"name", record.name.has_value()},
                                         {"create", record.create},
                                         {"evaluate", record.evaluate},
                                         {"getRadius", record.getRadius},
                                         {"destroy", record.destroy}}) {
        if (!present) {
            missing += (missing.empty() ? "" : ", ") + std::string(field);
        }
    }
    return missing;
}

// What is wrong with a record's name, "" when nothing.
std::string NameProblem(const RecordText &name, int uses) {
    // Tested first, because without a terminator the bytes are just the part that was read and say
    // little about the name.
    if (!name.ends) {
        return "the name has no NUL within " + std::to_string(kMaxNameBytes) + " bytes";
    }
    if (name.bytes.empty()) {
        return "the name is empty";
    }
    if (PrintableText(name.bytes) != name.bytes) {
        return "the name is not printable ASCII";
    }
    // `uses` includes the record itself, so 1 means unique.
    if (uses > 1) {
        return "the name is used by " + std::to_string(uses) + " records";
    }
    return "";
}

// What the label's bytes say, or what is wrong with them.
std::pair<bool, std::string> LabelFinding(const RecordText &label) {
    if (!label.ends) {
        return {false, "the label has no NUL within " + std::to_string(kMaxNameBytes) + " bytes"};
    }
    // Empty when the bytes do not decode; the message then shows the raw label in a printable form
    // instead.
    const std::optional<std::string> utf8 = ShiftJisToUtf8(label.bytes);
    if (!utf8) {
        return {false,
                "the label bytes are not code page 932 (" + ShownShiftJis(label.bytes) + ")"};
    }
    if (utf8->empty()) {
        return {false, "the label is empty"};
    }
    const std::string shown = ShownShiftJis(label.bytes);
    const std::optional<std::string> meaning = ParamMeaning(shown);
    return {true, "\"" + shown + "\"" + (meaning ? " (" + *meaning + ")" : "")};
}

void CheckParameterFields(const RecordFacts &record, const std::string &subject, Checker &check) {
    const std::string range = "paramMin " + std::to_string(record.paramMin) + ", paramDefault " +
                              std::to_string(record.paramDefault) + ", paramMax " +
                              std::to_string(record.paramMax);
    // Without a label the range has no use, so all three fields must be 0 and there is nothing to
    // decode.
    if (!record.label) {
        const bool zero = record.paramMin == 0 && record.paramMax == 0 && record.paramDefault == 0;
        check.add(zero, subject, "no parameter: range fields are 0", range);
        return;
    }
    // Equal values are accepted, so a range of one parameter passes.
    const bool ordered =
        record.paramMin <= record.paramDefault && record.paramDefault <= record.paramMax;
    check.add(ordered, subject, "paramMin <= paramDefault <= paramMax", range);
    const auto [decodes, detail] = LabelFinding(*record.label);
    check.add(decodes, subject, "parameter label is Shift-JIS", detail);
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
        // The ripple is a fraction, shown in percent: 0.02 is 2. The place is left out when there
        // is no parameter or the ripple is 0.
        detail = "largest " + FormatShort(100.0 * ripple.largest) + "%" +
                 (hasParam && ripple.largest > 0.0 ? " at " + ripple.largestAt : "");
        if (hasParam && !ripple.above.empty()) {
            detail += "; above it at p=" + Ranges(ripple.above);
        }
    }
    // Both parts can appear in one line, when some parameters were measured and another was not.
    if (ripple.unmeasured) {
        detail +=
            (detail.empty() ? "" : "; ") + std::string("not measured at ") + *ripple.unmeasured;
    }
    if (!ripple.above.empty()) {
        detail += " (hosts that do not normalise taps show it)";
    }
    // Never a failure: a ripple affects hosts that do not divide by the tap sum, and the result is
    // stored as a pass with a warning.
    check.warn(!ripple.above.empty() || ripple.unmeasured.has_value(), entry,
               "flat-field ripple at most " + FormatShort(100.0 * kRippleWarning) + "%", detail);
}

// The parameters an entry is checked at: every one of a range of up to
// kMostCheckedParameters; of a wider range its ends, its default and the
// rest spread evenly between, in an order that halves the gaps left (so
// that checking stopped early by the work bound still covers the range).
std::vector<int> CheckedParameters(int low, int high, int preferred) {
    std::vector<int> all;
    // Counted in 64 bits, so that the subtraction and the product in the spread below cannot
    // overflow an int.
    const long long count = static_cast<long long>(high) - low + 1;
    if (count <= kMostCheckedParameters) {
        for (int p = low; p <= high; ++p) {
            all.push_back(p);
        }
        return all;
    }
    std::vector<int> spread;
    for (int i = 0; i < kMostCheckedParameters; ++i) {
        // The first index gives `low` and the last `high`. If the limit were 5, a range 0..100
        // would give 0, 25, 50, 75, 100. Multiplying before dividing keeps the rounding from
        // adding up.
        spread.push_back(low + static_cast<int>((count - 1) * i / (kMostCheckedParameters - 1)));
    }
    // The ends and the default go first, so an early stop still leaves the most telling parameters
    // checked. With those five points and a default of 10 the order is 0, 100, 10, 50, 25, 75.
    std::vector<int> order = {low, high};
    if (preferred > low && preferred < high) {
        order.push_back(preferred);
    }
    // Midpoints of the gaps, widest first: breadth-first over halvings.
    std::vector<std::pair<std::size_t, std::size_t>> gaps = {{0, spread.size() - 1}};
    while (!gaps.empty()) {
        std::vector<std::pair<std::size_t, std::size_t>> next;
        for (const auto &[from, to] : gaps) {
            // Neighbouring points have nothing between them; this is what ends the halving.
            if (to - from < 2) {
                continue;
            }
            const std::size_t middle = (from + to) / 2;
            order.push_back(spread[middle]);
            next.emplace_back(from, middle);
            next.emplace_back(middle, to);
        }
        gaps = std::move(next);
    }
    // The default may also be a point of the spread. Its first place is kept; when it is not one,
    // the list is one longer than the limit.
    std::vector<int> unique;
    for (const int p : order) {
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) {
            unique.push_back(p);
        }
    }
    return unique;
}

// Every parameter of the record's range (sampled when it is wide, within a
// bound on the calls each entry may take), through all four operations.
void CheckEntry(const WindowFuncPluginInfo &record, const std::string &subject, Checker &check,
                std::chrono::milliseconds limit, const WorkerProgress &progress) {
    const bool hasParam = record.paramName != nullptr;
    const int low = hasParam ? record.paramMin : 0;
    const int high = hasParam ? record.paramMax : 0;
    // An inverted range has already failed the order check in CheckParameterFields, and there is
    // no parameter to try.
    if (low > high) {
        return;
    }
    const std::vector<int> params = CheckedParameters(low, high, record.paramDefault);
    const std::string entry =
        hasParam ? subject + " p=" + std::to_string(low) + ".." + std::to_string(high) : subject;
    // The work stops at a number of calls, or at half the record's time,
    // whichever comes first: a slow plug-in is sampled more thinly.
    const std::uint64_t start = CurrentCallSite().calls;
    // Half the limit leaves room to finish the parameter in hand and send the reply before the
    // host's limit for the whole request runs out, which would lose all the entry's results.
    const auto deadline = std::chrono::steady_clock::now() + limit / 2;
    EntryFindings found;
    std::vector<int> checked;
    for (const int param : params) {
        // A single parameter needs no progress line, as CheckRecord has already announced the
        // entry.
        if (params.size() > 1) {
            progress(entry + ": p=" + std::to_string(param) + ", " +
                     std::to_string(checked.size() + 1) + " of " + std::to_string(params.size()));
        }
        CheckParameter(record, param, found);
        checked.push_back(param);
        // Tested after a parameter is complete: at least one is checked, and the bound can be
        // passed by the calls of the last one.
        if (CurrentCallSite().calls - start > kMostCallsPerEntry ||
            std::chrono::steady_clock::now() > deadline) {
            break;
        }
    }
    const long long offered = static_cast<long long>(high) - low + 1;
    if (static_cast<long long>(checked.size()) < offered) {
        // The checking order jumps about; sorting lets Ranges join neighbours. It must come after
        // the loop, which fills the list in that order.
        std::sort(checked.begin(), checked.end());
        // Recorded as a pass: it tells the reader how much was covered. The stop is mentioned only
        // when the planned list was cut short, not when the range was merely too wide.
        check.add(true, entry, "parameters sampled",
                  std::to_string(checked.size()) + " of " + std::to_string(offered) +
                      ", the ends, the default and others spread between: p=" + Ranges(checked) +
                      (checked.size() < params.size()
                           ? "; stopped at the bound on an entry's work (" +
                                 std::to_string(kMostCallsPerEntry) +
                                 " calls, or half its time limit)"
                           : ""));
    }
    // A finding without a failure passes even if some parameters stopped at `create`, so this line
    // has to be read together with those that follow.
    check.add(found.create, entry,
              "create gives a state, radius 1.." + std::to_string(kMaxKernelRadius),
              checked.size() < static_cast<std::size_t>(offered) ? "every parameter sampled"
                                                                 : "every parameter");
    check.add(found.finite, entry, "values finite for finite distances",
              "1/64 grid to radius + 2, and extreme distances");
    check.add(found.even, entry, "exactly even", "f(-x) == f(x) at every probe");
    check.add(found.zero, entry, "exactly 0 from the radius outward",
              "at the radius, just past it, far out and at infinity");
    check.add(found.sums, entry, "raw tap sums positive and far from underflow",
              found.smallest.found
                  ? "smallest " + FormatShort(found.smallest.sum) + " at " + found.smallest.where
                  : "no sums");
    // Carries the entry's smallest sum into the part report, which EntryTask sends back.
    check.offer(found.smallest);
    CheckRippleFindings(found.ripple, hasParam, entry, check);
}

// The order of fields is the message format; TakeResult reads them in the same order.
void AddResult(MessageWriter &out, const CheckResult &result) {
    out.addFlag(result.passed)
        .add(result.subject)
        .add(result.what)
        .add(result.detail)
        .addFlag(result.warning);
}

// Read in separate statements because the reader moves on with each call; as arguments of one call
// the order would not be fixed.
CheckResult TakeResult(MessageReader &in) {
    CheckResult result;
    result.passed = in.flag();
    result.subject = in.text();
    result.what = in.text();
    result.detail = in.text();
    result.warning = in.flag();
    return result;
}

// In the worker: one entry's checks, with what its calls did to the
// floating-point state.
std::string EntryTask(const PluginLibrary &library, const std::string &request,
                      const WorkerProgress &progress) {
    MessageReader reader(request);
    // Index, subject, then the limit in milliseconds, as CheckRecord wrote them.
    const auto index = static_cast<std::size_t>(reader.integer());
    const std::string subject = reader.text();
    const std::chrono::milliseconds limit(reader.integer());
    const WindowFuncPluginInfo &record = WorkerRecord(library, index);
    // Drops a change noted before this entry, so that what is taken after the checks belongs to
    // this entry's calls.
    static_cast<void>(TakeFpChange());
    CheckReport part;
    Checker check(part);
    CheckEntry(record, subject, check, limit, progress);
    // Without the guard nothing is known about the state, so no line is added rather than a pass.
    if (GuardsFpState()) {
        const std::optional<FpChange> change = TakeFpChange();
        check.add(!change, subject, "floating-point state left as found",
                  change ? change->text() : "MXCSR and the x87 control word after every call");
    }
    MessageWriter reply;
    // The count comes first, since MergeEntry needs it to know where the results end.
    reply.add(static_cast<std::int64_t>(part.results.size()));
    for (const CheckResult &result : part.results) {
        AddResult(reply, result);
    }
    // Written even when nothing was found, so that the reply has the same fields each time.
    reply.addFlag(part.smallest.found).add(part.smallest.sum).add(part.smallest.where);
    return reply.bytes();
}

const WorkerTask kEntryTask = {"check entry", EntryTask};
// The tasks handed to the worker; the host asks for one by its name.
const WorkerTask kCheckTasks[] = {kCatalogueExtentTask, kRecordFactsTask, kEntryTask};

void MergeEntry(const std::string &reply, Checker &check) {
    MessageReader reader(reply);
    const std::int64_t count = reader.integer();
    for (std::int64_t i = 0; i < count; ++i) {
        check.add(TakeResult(reader));
    }
    SmallestTapSum smallest;
    smallest.found = reader.flag();
    smallest.sum = reader.number();
    smallest.where = reader.text();
    // An unfound value is dropped by the Checker, so a reply without sums leaves the report's
    // smallest alone.
    check.offer(smallest);
}

// The record's fields, checked here from the facts the worker read; then its
// entry, in the worker, within the time limit.
void CheckRecord(std::size_t index, const RecordFacts &record,
                 const std::map<std::string, int> &nameCounts, PluginWorker &worker,
                 const CheckOptions &options, Checker &check) {
    const std::string subject = "[" + std::to_string(index) + "] " + record.shownName();
    const std::string missing = MissingFields(record);
    check.add(missing.empty(), subject, "pointers non-null",
              missing.empty() ? "name and all four operations" : "null: " + missing);
    if (record.name) {
        // at() throws for an unknown key; CheckPlugin has counted each name it read before the
        // first call here, so the key exists.
        const std::string problem = NameProblem(*record.name, nameCounts.at(record.name->bytes));
        check.add(problem.empty(), subject, "name non-empty, ASCII and unique",
                  problem.empty() ? "\"" + record.name->bytes + "\"" : problem);
    }
    CheckParameterFields(record, subject, check);
    // The entry's operations are not called when some are missing; the pointer check above has
    // named them.
    if (!record.hasOperations()) {
        return;
    }
    // Built like the entry text in CheckEntry, so a death appears under the same heading as the
    // results would have.
    const std::string entry = record.label ? subject + " p=" + std::to_string(record.paramMin) +
                                                 ".." + std::to_string(record.paramMax)
                                           : subject;
    if (options.progress) {
        options.progress(entry);
    }
    const WorkerResult result =
        worker.run(kEntryTask.name,
                   MessageWriter()
                       .add(static_cast<std::int64_t>(index))
                       .add(subject)
                       .add(static_cast<std::int64_t>(options.recordLimit.count()))
                       .bytes(),
                   options.recordLimit, options.progress);
    // The reply is lost with the worker, so this one failure stands for the entry and its earlier
    // findings are not shown.
    if (const auto *death = std::get_if<WorkerDeath>(&result)) {
        check.add(false, entry, "every call returns", death->text());
        return;
    }
    MergeEntry(std::get<std::string>(result), check);
}

} // namespace

void SmallestTapSum::offer(double candidate, const std::string &place) {
    // Strictly smaller, so equal sums keep the place seen first.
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

// Counts failed results alone; a warning is stored as passed and adds nothing here.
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
        // A failure takes precedence over a warning. The prefixes are equally long, so the
        // subjects line up.
        out +=
            std::string(!result.passed   ? "FAIL  "
                        : result.warning ? "WARN  "
                                         : "PASS  ") +
            result.subject + ": " + result.what +
            (result.detail.empty() ? ""
                                   : (plain ? " (" : ": ") + result.detail + (plain ? ")" : "")) +
            "\n";
    }
    // Left out when no entry gave an accepted sum, as after a catalogue that could not be read.
    if (smallest.found) {
        out += "smallest raw tap sum: " + FormatShort(smallest.sum, 6) + " at " + smallest.where +
               " (refused below " + FormatShort(kMinSafeTapSum) + ")\n";
    }
    out += std::to_string(results.size()) + " checks, " + std::to_string(failures()) + " failed, " +
           std::to_string(warnings()) + (warnings() == 1 ? " warning\n" : " warnings\n");
    return out;
}

CheckReport CheckPlugin(const std::string &pluginPath, const CheckOptions &options) {
    CheckReport report;
    Checker check(report);
    // One worker serves the catalogue questions and the entry checks.
    PluginWorker worker(pluginPath, kCheckTasks);
    const CatalogueExtent extent = IsolatedCatalogueExtent(worker, options.recordLimit);
    // An endless catalogue is one fault, however many records it hands out:
    // only the first few are checked one by one.
    const std::size_t checked = extent.endsWithNull || extent.death
                                    ? extent.size
                                    : std::min<std::size_t>(extent.size, kEndlessRecordsChecked);
    // Tells the reader how far the checks went despite a broken catalogue: a death after 3 records
    // says that the records before it are checked, and no note is added when nothing is.
    const std::string checkedNote =
        checked == 0   ? ""
        : extent.death ? (checked == 1 ? "; the record before it is checked"
                                       : "; the records before it are checked")
                       : "; the first " + std::to_string(checked) + " records are checked";
    // Both parts are needed: a catalogue that ends at index 0 ends properly but offers nothing,
    // and fails.
    check.add(extent.size > 0 && extent.endsWithNull, "catalogue", "non-empty and ends with null",
              extent.death          ? extent.death->text() + checkedNote
              : extent.size == 0    ? "index 0 is already null"
              : extent.endsWithNull ? std::to_string(extent.size) + " records"
                                    : "no null within " + std::to_string(Catalogue::kMaxSize) +
                                          " indices" + checkedNote);
    // Appears only when a change was seen; there is no matching pass line for the catalogue.
    if (extent.fpChange) {
        check.add(false, "catalogue", "floating-point state left as found", *extent.fpChange);
    }
    // Every record is read before any is judged: a name must be unique.
    std::vector<std::variant<RecordFacts, WorkerDeath>> records;
    std::map<std::string, int> nameCounts;
    for (std::size_t i = 0; i < checked; ++i) {
        // Pushed even when the worker died, so the position in the list stays equal to the
        // catalogue index.
        records.push_back(IsolatedRecordFacts(worker, i, options.recordLimit));
        if (const auto *record = std::get_if<RecordFacts>(&records.back());
            record != nullptr && record->name) {
            // Keyed by the raw bytes, so names must match exactly to count as repeated. A record
            // without a name is not counted.
            ++nameCounts[record->name->bytes];
        }
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (const auto *death = std::get_if<WorkerDeath>(&records[i])) {
            // A record that cannot be read has no facts to judge, so it gets this one failure and
            // the loop goes on to the next.
            check.add(false, "[" + std::to_string(i) + "]", "the record can be read",
                      death->text());
        } else {
            CheckRecord(i, std::get<RecordFacts>(records[i]), nameCounts, worker, options, check);
        }
    }
    return report;
}

} // namespace wfhost
