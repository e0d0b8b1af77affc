/*
 * Measures a resampling kernel by integrating it numerically and reading figures off the results.
 * KernelIntegrals evaluates the kernel once at fixed quadrature nodes and keeps the weighted
 * values, which give its area, energy and frequency response, and running totals per panel, which
 * give its step response. AnalyseKernel passes one such object to the helpers, each of which scans
 * a grid and, where it needs a precise peak or crossing, refines it by search. The sampled
 * response has to be filled before the two frequency searches, which read it. FigureCells turns
 * the result into text in the column order of kFigureColumns.
 */
#include "analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "error.h"
#include "number_format.h"
#include "weight_table.h"

namespace wfhost {
namespace {

// Panels of 1/8 put an edge on each integer, so this must stay a whole number of panels per
// sample.
constexpr int kPanelsPerSample = 8;
constexpr int kGaussPoints = 12;
// The step response is scanned for its extremes and levels on this grid in
// x before they are refined (the frequency response on its sampling grid).
constexpr int kStepGridPerSample = 64;
// Golden-section and bisection steps: each shrinks the bracket by 0.618 or
// 0.5, so these reach the limits of double from brackets of 1/64.
constexpr int kSearchSteps = 80;

// Nodes ascend, and node i mirrors node 11 - i with the same weight.
struct GaussRule {
    std::array<double, kGaussPoints> nodes;   // on [-1, 1]
    std::array<double, kGaussPoints> weights; // summing to 2
};

// The Gauss-Legendre rule, exact for polynomials up to degree 23: nodes are
// the roots of the Legendre polynomial, found by Newton's method from the
// usual cosine estimates.
GaussRule MakeGaussRule() {
    GaussRule rule{};
    constexpr int n = kGaussPoints;
    for (int i = 0; i < n / 2; ++i) {
        // For i = 0 this estimate is cos(0.06 pi), about 0.982, close to the largest root. Only
        // the six positive roots are sought; the other six are their mirror images.
        double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
        double derivative = 1.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p1 = 1.0;
            double p2 = 0.0;
            for (int j = 1; j <= n; ++j) {
                const double p3 = p2;
                p2 = p1;
                // The three-term recurrence for Legendre polynomials: p1 ends as the polynomial of
                // degree n at z and p2 as that of degree n - 1, both needed for the derivative. At
                // j = 1 it gives p1 = z.
                p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
            }
            derivative = n * (z * p1 - p2) / (z * z - 1.0);
            const double previous = z;
            z = previous - p1 / derivative;
            if (std::fabs(z - previous) <= 1e-16) {
                break;
            }
        }
        // The standard Gauss-Legendre weight, using the derivative left by the last Newton step,
        // when z has settled.
        const double weight = 2.0 / ((1.0 - z * z) * derivative * derivative);
        rule.nodes[static_cast<std::size_t>(i)] = -z;
        rule.nodes[static_cast<std::size_t>(n - 1 - i)] = z;
        rule.weights[static_cast<std::size_t>(i)] = weight;
        rule.weights[static_cast<std::size_t>(n - 1 - i)] = weight;
    }
    return rule;
}

const GaussRule &Rule() {
    // Built on first use and shared from then on; initialisation of a local static is thread-safe
    // in C++.
    static const GaussRule rule = MakeGaussRule();
    return rule;
}

// Integral of f over [a, b] by the rule on that one panel.
template <typename F>
double IntegratePanel(const F &f, double a, double b) {
    // Nodes on [-1, 1] map to middle + half * node, and the change of variable brings the final
    // factor `half`. For [0, 1/8], half is 1/16.
    const double half = (b - a) / 2.0;
    const double middle = a + half;
    double sum = 0.0;
    for (int i = 0; i < kGaussPoints; ++i) {
        const auto at = static_cast<std::size_t>(i);
        sum += Rule().weights[at] * f(middle + half * Rule().nodes[at]);
    }
    return sum * half;
}

// The largest value of f on [low, high], where f is taken to have a single
// peak: golden-section search.
template <typename F>
double LargestValue(const F &f, double low, double high) {
    // About 0.618. With this ratio one of the two inner points of a bracket is also an inner point
    // of the next, so each pass needs a single new evaluation.
    const double shrink = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = low;
    double b = high;
    double c = b - shrink * (b - a);
    double d = a + shrink * (b - a);
    double fc = f(c);
    double fd = f(d);
    // The ends count too, so a peak lying on the edge of the bracket is not lost.
    double best = std::max({f(low), f(high), fc, fd});
    // Stops early once rounding has brought the two probes together.
    for (int i = 0; i < kSearchSteps && c < d; ++i) {
        // The peak lies left of d. From [0, 1] with probes 0.382 and 0.618 the bracket becomes [0,
        // 0.618]; the old c serves as d and the new c is 0.236.
        if (fc > fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - shrink * (b - a);
            fc = f(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + shrink * (b - a);
            fd = f(d);
        }
        best = std::max({best, fc, fd});
    }
    return best;
}

// Where f crosses 0 in [low, high], given f(low) > 0 >= f(high) or the
// reverse: bisection down to adjacent doubles.
template <typename F>
double Crossing(const F &f, double low, double high) {
    // The side that `low` lies on is fixed once; the loop then moves whichever end shares its side
    // with the middle, so the crossing stays between them. A value of exactly 0 counts as not
    // positive.
    const bool fallsThrough = f(low) > 0.0;
    for (int i = 0; i < kSearchSteps; ++i) {
        const double middle = low + (high - low) / 2.0;
        if (middle <= low || middle >= high) {
            break;
        }
        if ((f(middle) > 0.0) == fallsThrough) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low + (high - low) / 2.0;
}

// Also lifts small negative results of rounding to 0: both -1e-15 and 3e-13 become 0.
double Negligible(double figure) {
    return figure < kNegligible ? 0.0 : figure;
}

bool Interpolates(const KernelIntegrals &integrals) {
    // Written as a negated <= so that a NaN would count as a failure.
    if (!(std::fabs(integrals.value(0.0) - 1.0) <= kInterpolationTolerance)) {
        return false;
    }
    // Runs up to and including the radius: a kernel that is not 0 at the end of its support does
    // not pass. With radius 3 the points are 0, ±1, ±2 and ±3.
    for (int n = 1; n <= integrals.kernel().radius(); ++n) {
        for (const double x : {static_cast<double>(n), -static_cast<double>(n)}) {
            if (!(std::fabs(integrals.value(x)) <= kInterpolationTolerance)) {
                return false;
            }
        }
    }
    return true;
}

// The first frequency where |H| falls to `level`, scanning the sampled
// response and then further out up to kFrequencySearchLimit.
std::optional<double> FirstFallTo(const KernelIntegrals &integrals,
                                  const std::vector<double> &sampled, double level) {
    const auto above = [&](double f) { return std::fabs(integrals.response(f)) - level; };
    // 8 * 256 = 2048 steps. The stored samples cover the first 512 of them, up to frequency 2;
    // beyond that the response is computed as needed.
    const int last = static_cast<int>(kFrequencySearchLimit / kResponseStep);
    for (int j = 1; j <= last; ++j) {
        const auto at = static_cast<std::size_t>(j);
        const double value =
            at < sampled.size() ? sampled[at] : integrals.response(j * kResponseStep);
        if (std::fabs(value) <= level) {
            // The previous sample was still above the level, so the two samples bracket the fall
            // as Crossing requires. A fall at j = 100 is sought between 99/256 and 100/256.
            return Crossing(above, (j - 1) * kResponseStep, j * kResponseStep);
        }
    }
    return std::nullopt;
}

// 1 - (integral of H^2 over 0..Nyquist) / (integral of H^2 over f > 0).
// The whole integral comes from Parseval's theorem, the energy of k over
// twice the area squared; the passband part by the rule on frequency panels
// narrow enough for H^2, which oscillates up to twice the radius in f.
double StopbandLeakage(const KernelIntegrals &integrals) {
    const int radius = integrals.kernel().radius();
    // Radius 3 gives 24 panels, each 1/48 wide in frequency. The cap of 256 takes effect above
    // radius 32.
    const int panels = std::min(kPanelsPerSample * radius, 256);
    const double width = kNyquist / panels;
    const auto power = [&](double f) {
        const double h = integrals.response(f);
        return h * h;
    };
    double passband = 0.0;
    for (int j = 0; j < panels; ++j) {
        passband += IntegratePanel(power, j * width, (j + 1) * width);
    }
    // Energy over area squared covers negative and positive frequencies; the factor 2 keeps the
    // positive half.
    const double whole = integrals.energy() / (2.0 * integrals.area() * integrals.area());
    // Rounding can push the ratio slightly past 1, hence the floor at 0.
    return Negligible(std::max(0.0, 1.0 - passband / whole));
}

struct StepFigures {
    double overshoot = 0.0;
    double undershoot = 0.0;
    double secondRing = 0.0;
    double rise = 0.0;
};

// Tabulates s(x) over the support, then refines each local extreme between its two grid
// neighbours. The grid steps of 1/64 are exact in binary, so the last point is exactly the radius,
// where s is 1.
StepFigures StepResponseFigures(const KernelIntegrals &integrals) {
    const int radius = integrals.kernel().radius();
    // Radius 3 gives 384 intervals and 385 points.
    const int count = 2 * radius * kStepGridPerSample;
    constexpr double kStep = 1.0 / kStepGridPerSample;
    const auto at = [&](int i) { return -radius + i * kStep; };
    std::vector<double> grid(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) {
        grid[static_cast<std::size_t>(i)] = integrals.step(at(i));
    }
    const auto value = [&](int i) { return grid[static_cast<std::size_t>(i)]; };
    const auto s = [&](double x) { return integrals.step(x); };
    const auto minusS = [&](double x) { return -integrals.step(x); };

    StepFigures figures;
    double highest = 1.0;
    // Starting at the last point means that without an overshoot the search for a second ring has
    // nothing to scan, and that figure stays 0.
    int peak = count;
    double lowest = 0.0;
    // The end points are left out so that i - 1 and i + 1 exist.
    for (int i = 1; i < count; ++i) {
        // The >= tests accept a flat top, where neighbouring points are equal; the strict test on
        // `top` then keeps the first of equal peaks.
        if (value(i) > 1.0 && value(i) >= value(i - 1) && value(i) >= value(i + 1)) {
            const double top = LargestValue(s, at(i - 1), at(i + 1));
            if (top > highest) {
                highest = top;
                peak = i;
            }
        }
        if (value(i) < 0.0 && value(i) <= value(i - 1) && value(i) <= value(i + 1)) {
            // The minimum of s is found as minus the maximum of -s, so one search routine serves
            // both.
            lowest = std::min(lowest, -LargestValue(minusS, at(i - 1), at(i + 1)));
        }
    }
    figures.overshoot = Negligible(highest - 1.0);
    figures.undershoot = Negligible(-lowest);
    double dip = 1.0;
    // Only dips after the highest peak count, and only where s falls back below 1.
    for (int i = peak + 1; i < count; ++i) {
        if (value(i) < 1.0 && value(i) <= value(i - 1) && value(i) <= value(i + 1)) {
            dip = std::min(dip, -LargestValue(minusS, at(i - 1), at(i + 1)));
        }
    }
    figures.secondRing = Negligible(1.0 - dip);

    const auto firstReach = [&](double level) {
        // s is 0 at point 0 and 1 at the last point, so both levels asked for below are met; the
        // point before the first hit is still under the level, which gives Crossing its bracket.
        for (int i = 1; i <= count; ++i) {
            if (value(i) >= level) {
                return Crossing([&](double x) { return integrals.step(x) - level; }, at(i - 1),
                                at(i));
            }
        }
        return static_cast<double>(radius);
    };
    // Uses the first arrival at each level, so later ringing across 0.9 does not lengthen the
    // rise.
    figures.rise = firstReach(0.9) - firstReach(0.1);
    return figures;
}

} // namespace

// Fills the tables that the other methods read. Radius 3 makes 48 panels, hence 576 nodes and 49
// running totals.
KernelIntegrals::KernelIntegrals(const ResamplingKernel &kernel)
    : kernel_(&kernel), support_(kernel.radius()) {
    const int panels = 2 * kernel.radius() * kPanelsPerSample;
    before_.reserve(static_cast<std::size_t>(panels) + 1);
    double total = 0.0;
    double squares = 0.0;
    for (int j = 0; j < panels; ++j) {
        // Computed from j rather than accumulated, so each edge is exact.
        const double a = -support_ + static_cast<double>(j) / kPanelsPerSample;
        const double half = 1.0 / (2.0 * kPanelsPerSample);
        // Pushed before this panel is added: entry j holds the integral up to the panel's left
        // edge. The push after the loop adds the whole integral as the last entry.
        before_.push_back(total);
        double panel = 0.0;
        for (int i = 0; i < kGaussPoints; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const double x = a + half + half * Rule().nodes[at];
            // The local variable hides the method of the same name, hence `this`.
            const double value = this->value(x);
            const double weight = Rule().weights[at] * half;
            nodes_.push_back(x);
            // The weight already contains the panel's half width, so response can sum these
            // products directly.
            weighted_.push_back(weight * value);
            panel += weight * value;
            squares += weight * value * value;
        }
        total += panel;
    }
    before_.push_back(total);
    area_ = total;
    energy_ = squares;
    // The magnitude is tested, so a kernel of negative area is accepted; the negated form refuses
    // NaN as well.
    if (!(std::fabs(area_) > 1e-9)) {
        throw Error("kernel " + kernel.label() + " has area " + FormatShort(area_) +
                    ", too close to 0 to normalise its responses");
    }
}

// The part of one panel from its left edge to `upTo`, integrated afresh with the full rule,
// because the stored nodes only serve whole panels.
double KernelIntegrals::partialIntegral(std::size_t panel, double upTo) const {
    const double a = -support_ + static_cast<double>(panel) / kPanelsPerSample;
    return upTo > a ? IntegratePanel([this](double x) { return value(x); }, a, upTo) : 0.0;
}

// Reuses the stored products, so the kernel is not evaluated again: the cost is one cosine per
// node.
double KernelIntegrals::response(double frequency) const {
    const double omega = 2.0 * std::numbers::pi * frequency;
    double sum = 0.0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        sum += weighted_[i] * std::cos(omega * nodes_[i]);
    }
    return sum / area_;
}

double KernelIntegrals::step(double x) const {
    if (!(x > -support_)) {
        return 0.0;
    }
    if (x >= support_) {
        return 1.0;
    }
    const std::size_t last = before_.size() - 2;
    // With radius 3, x = 0.3 gives 3.3 * 8 = 26.4, so panel 26, whose left edge is 0.25; the rest,
    // 0.25 to 0.3, is integrated separately. The minimum covers an x just under the support whose
    // product rounds up to the panel count.
    const auto panel = std::min(last, static_cast<std::size_t>((x + support_) * kPanelsPerSample));
    return (before_[panel] + partialIntegral(panel, x)) / area_;
}

double KernelIntegrals::tapSum(double phase) const {
    Taps taps;
    SampleTaps(kernel_->state(), kernel_->radius(), phase, 1.0, taps);
    if (!std::isfinite(taps.sum)) {
        throw Error("kernel " + kernel_->label() +
                    " gives a raw tap sum that is not finite at phase " + FormatDouble(phase));
    }
    return taps.sum;
}

double KernelIntegrals::value(double x) const {
    const double k = (*kernel_)(x);
    if (!std::isfinite(k)) {
        throw Error("kernel " + kernel_->label() + " is not finite at x = " + FormatDouble(x));
    }
    return k;
}

// The order is shared with FigureCells: a column added, moved or removed here needs the same
// change there. The second ring is measured but has no column.
const std::vector<FigureColumn> kFigureColumns = {
    {"area", "area", "integral of k(x) dx over the support"},
    {"interp", "interpolating", "k(0) = 1 and k(n) = 0 at every other integer n"},
    {"ripple", "flat_field_ripple",
     "how much a flat field ripples when the taps are not normalised"},
    {"-3dB", "half_power_frequency", "first frequency where |H| falls to 1/sqrt(2)"},
    {"-6dB", "half_amplitude_frequency", "first frequency where |H| falls to 1/2"},
    {"H(0.5)", "response_at_nyquist", "the response at the Nyquist frequency"},
    {"leakage", "stopband_leakage", "share of the response's energy above Nyquist: aliasing"},
    {"overshoot", "overshoot", "how far an edge's step response rises past 1: ringing"},
    {"undershoot", "undershoot", "how far the step response dips below 0"},
    {"rise", "rise_10_90", "distance in samples from 10% to 90% of an edge: blur"},
};

namespace {

// Four significant digits, trailing zeros kept so that columns read alike.
std::string Figure(double value) {
    // An exact 0, which is what Negligible returns for noise, prints as a bare 0 without trailing
    // zeros.
    return value == 0.0 ? "0" : FormatSignificant(value, 4);
}

std::string Figure(const std::optional<double> &value) {
    return value ? Figure(*value) : "-";
}

} // namespace

std::vector<std::string> FigureCells(const KernelAnalysis &a) {
    return {Figure(a.area),
            a.interpolating ? "yes" : "no",
            Figure(a.flatFieldRipple),
            Figure(a.halfPowerFrequency),
            Figure(a.halfAmplitudeFrequency),
            Figure(a.responseAtNyquist),
            Figure(a.stopbandLeakage),
            Figure(a.overshoot),
            Figure(a.undershoot),
            Figure(a.rise10To90)};
}

double FlatFieldRipple(const KernelIntegrals &integrals) {
    constexpr int kPhases = 256;
    constexpr double kPhaseStep = 1.0 / kPhases;
    // Compared with the area because that is the mean of the tap sum over all phases.
    const auto deviation = [&](double phase) {
        return std::fabs(integrals.tapSum(phase) / integrals.area() - 1.0);
    };
    std::array<double, kPhases> grid{};
    for (int j = 0; j < kPhases; ++j) {
        grid[static_cast<std::size_t>(j)] = deviation(j * kPhaseStep);
    }
    const double gridLargest = *std::max_element(grid.begin(), grid.end());
    // Returning here keeps the search from refining rounding noise.
    if (gridLargest < kNegligible) {
        return 0.0;
    }
    // Between grid phases the deviation moves by far less than a tenth of
    // its size, so only peaks near the largest can hold the maximum.
    double largest = gridLargest;
    for (int j = 0; j < kPhases; ++j) {
        const double here = grid[static_cast<std::size_t>(j)];
        // Phases wrap round, since shifting by a whole sample leaves the sum unchanged: the
        // neighbour before phase 0 is 255/256.
        const double before = grid[static_cast<std::size_t>((j + kPhases - 1) % kPhases)];
        const double after = grid[static_cast<std::size_t>((j + 1) % kPhases)];
        if (here >= before && here >= after && here >= 0.9 * gridLargest) {
            const double phase = j * kPhaseStep;
            largest =
                std::max(largest, LargestValue(deviation, phase - kPhaseStep, phase + kPhaseStep));
        }
    }
    return Negligible(largest);
}

std::vector<double> SampledResponse(const KernelIntegrals &integrals) {
    std::vector<double> response;
    response.reserve(kResponseSamples);
    for (int j = 0; j < kResponseSamples; ++j) {
        // H(0) is set to 1 outright, since dividing the sum by the area could miss it by a
        // rounding error.
        response.push_back(j == 0 ? 1.0 : integrals.response(j * kResponseStep));
    }
    return response;
}

KernelAnalysis AnalyseKernel(const ResamplingKernel &kernel) {
    // The temporary integrals last until the call returns, and the analysis keeps no pointer to
    // them.
    return AnalyseKernel(KernelIntegrals(kernel));
}

KernelAnalysis AnalyseKernel(const KernelIntegrals &integrals) {
    KernelAnalysis analysis;
    analysis.area = integrals.area();
    analysis.interpolating = Interpolates(integrals);
    analysis.flatFieldRipple = FlatFieldRipple(integrals);
    analysis.response = SampledResponse(integrals);
    analysis.halfPowerFrequency = FirstFallTo(integrals, analysis.response, std::sqrt(0.5));
    analysis.halfAmplitudeFrequency = FirstFallTo(integrals, analysis.response, 0.5);
    analysis.responseAtNyquist = integrals.response(kNyquist);
    analysis.stopbandLeakage = StopbandLeakage(integrals);
    const StepFigures step = StepResponseFigures(integrals);
    analysis.overshoot = step.overshoot;
    analysis.undershoot = step.undershoot;
    analysis.secondRing = step.secondRing;
    analysis.rise10To90 = step.rise;
    return analysis;
}

} // namespace wfhost
