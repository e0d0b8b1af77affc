// The guide by use: for each use a rule over the measured figures (or, for
// nearest-neighbour, over the results on the pictures), the variant it
// picks, and the one it is shown against.
#include <algorithm>
#include <limits>

#include "demo_build.h"
#include "number_format.h"

namespace wfhost {
namespace {

// Names the flaw a foil should show at its worst. FoilCost turns it into a number and PlanGuide
// takes the entry default with the highest one; Source means no kernel is the foil and the pick is
// shown against the source itself.
enum class Foil { Leakage, Overshoot, Both, Source };

// A variant qualifies when `admits` holds, and the lowest `cost` among those wins. Null function
// pointers mark a rule that the figures can't decide: PlanGuide leaves its pick open and
// PlaceGuide settles it from the pictures. `rule` is HTML and goes into the page unescaped, while
// `use` is plain text that the page escapes.
struct Rule {
    const char *use;
    const char *rule;
    bool (*admits)(const KernelAnalysis &);
    double (*cost)(const KernelAnalysis &);
    Foil foil;
    DetailKind showOn;
    bool enlarged;
};

// A kernel with no half-amplitude frequency counts as infinity, so it fails every upper limit in
// the rules instead of passing as a very low one.
double SixDb(const KernelAnalysis &a) {
    return a.halfAmplitudeFrequency.value_or(std::numeric_limits<double>::infinity());
}

// A kernel whose -6 dB point lies well past Nyquist hardly filters at all:
// it passes detail through as nearest neighbour does.
bool Filters(const KernelAnalysis &a) {
    // The margin above 0.5 lets in kernels that cut just past Nyquist: 0.52 passes, 0.6 and
    // infinity don't.
    return SixDb(a) <= 0.55;
}

// The order matters. PlaceGuide pairs guide entry i with rule i, and the page takes the first
// entry's pick for the whole pictures and for its opening comparison. The limits also stand in the
// HTML text, so a changed limit has to be changed in both places.
const Rule kRules[] = {
    {"Downscaling photos",
     "Cuts at Nyquist (&minus;6&nbsp;dB within 0.49&ndash;0.51 cycles per pixel: no blur "
     "added, no detail let through untouched) and rings at most 7.5%; of those, the least "
     "aliasing.",
     [](const KernelAnalysis &a) {
         return SixDb(a) >= 0.49 && SixDb(a) <= 0.51 && a.overshoot <= 0.075;
     },
     [](const KernelAnalysis &a) { return a.stopbandLeakage; }, Foil::Leakage, DetailKind::Texture,
     false},
    {"Enlarging photos",
     "Edges rise within 1.1&nbsp;px; of those, the least ringing plus aliasing: halos and "
     "jagged edges are what enlarging shows.",
     [](const KernelAnalysis &a) { return a.rise10To90 <= 1.1; },
     [](const KernelAnalysis &a) { return a.overshoot + a.stopbandLeakage; }, Foil::Both,
     DetailKind::Edges, true},
    {"Pixel art and screenshots, enlarged by a whole factor",
     "No kernel here is nearest neighbour; of those shown, the one whose 4&times; enlargements "
     "of the crops differ least from it.",
     nullptr, nullptr, Foil::Source, DetailKind::TextLike, true},
    {"Text and line art",
     "At most 3% overshoot (halos round strokes) and 5% leakage (strokes of uneven weight); of "
     "those, the sharpest.",
     [](const KernelAnalysis &a) { return a.overshoot <= 0.03 && a.stopbandLeakage <= 0.05; },
     [](const KernelAnalysis &a) { return a.rise10To90; }, Foil::Overshoot, DetailKind::TextLike,
     false},
    {"Least ringing",
     "No overshoot, and &minus;6&nbsp;dB at or below Nyquist (a filter, not nearest "
     "neighbour); of those, the sharpest.",
     [](const KernelAnalysis &a) { return a.overshoot == 0.0 && SixDb(a) <= 0.5; },
     [](const KernelAnalysis &a) { return a.rise10To90; }, Foil::Overshoot, DetailKind::Edges,
     true},
    {"Least aliasing",
     "Edges rise within 1&nbsp;px; of those, the least leakage. More blur buys less still: see "
     "the figures for every parameter.",
     [](const KernelAnalysis &a) { return a.rise10To90 <= 1.0 && Filters(a); },
     [](const KernelAnalysis &a) { return a.stopbandLeakage; }, Foil::Leakage, DetailKind::Texture,
     false},
};

std::string Percent(double share) {
    return share == 0.0 ? "0%" : FormatSignificant(100.0 * share, 2) + "%";
}

std::string Figures(const KernelAnalysis &a) {
    return "rise " + FormatSignificant(a.rise10To90, 3) + "&nbsp;px, overshoot " +
           Percent(a.overshoot) + ", leakage " + Percent(a.stopbandLeakage);
}

// Keeps the order of Figures but drops the words, since it follows them in brackets and the reader
// can match the three values by position.
std::string ShortFigures(const KernelAnalysis &a) {
    return FormatSignificant(a.rise10To90, 3) + "&nbsp;px, " + Percent(a.overshoot) + ", " +
           Percent(a.stopbandLeakage);
}

// Higher means a more telling foil.
double FoilCost(Foil foil, const KernelAnalysis &a) {
    switch (foil) {
    case Foil::Leakage:
        // A kernel that hardly filters could win on leakage alone and say little about the choice
        // between real filters, so -1 ranks it below them.
        return Filters(a) ? a.stopbandLeakage : -1.0;
    case Foil::Overshoot:
        return a.overshoot;
    case Foil::Both:
        return a.overshoot + a.stopbandLeakage;
    case Foil::Source:
        break;
    }
    return 0.0;
}

} // namespace

// Makes one entry per rule, in rule order. It must run before the pictures are rendered, because
// it decides which variants beyond those already marked get rendered.
std::vector<GuideEntry> PlanGuide(DemoKernels &kernels) {
    std::vector<GuideEntry> guide;
    for (const Rule &rule : kRules) {
        GuideEntry entry;
        entry.use = rule.use;
        entry.rule = rule.rule;
        entry.enlarged = rule.enlarged;
        if (rule.admits != nullptr) {
            std::optional<std::size_t> best;
            // The cheapest variant whether admitted or not, kept as a fallback; it has nothing to
            // do with nearest neighbour.
            std::optional<std::size_t> nearest;
            for (std::size_t v = 0; v < kernels.variants.size(); ++v) {
                const KernelAnalysis &a = kernels.variants[v].analysis;
                const auto better = [&](const std::optional<std::size_t> &than) {
                    // Strictly less, so of two equal costs the variant with the lower index stays.
                    return !than || rule.cost(a) < rule.cost(kernels.variants[*than].analysis);
                };
                if (rule.admits(a) && better(best)) {
                    best = v;
                }
                if (better(nearest)) {
                    nearest = v;
                }
            }
            if (!best) {
                entry.rule =
                    std::string("None here meets this rule, so the least costly of all: ") +
                    rule.rule;
            }
            entry.pick = best.value_or(nearest.value_or(0));
            std::optional<std::size_t> foil;
            // Only defaults can be foils. The pick itself is passed over, so a lone entry picked
            // at its default gets no foil, and the page then compares it with the source.
            for (const DemoEntry &e : kernels.entries) {
                const std::size_t v = e.defaultVariant;
                if (v != entry.pick &&
                    (!foil || FoilCost(rule.foil, kernels.variants[v].analysis) >
                                  FoilCost(rule.foil, kernels.variants[*foil].analysis))) {
                    foil = v;
                }
            }
            entry.foil = foil;
            // The page's script knows only rendered variants, so an unmarked pick or foil could
            // not be found by its label in a comparison.
            kernels.variants[entry.pick].rendered = true;
            if (foil) {
                kernels.variants[*foil].rendered = true;
            }
            entry.evidence = Figures(kernels.variants[entry.pick].analysis);
            if (foil) {
                entry.evidence += " (" + VariantLabel(kernels.variants[*foil]) + ": " +
                                  ShortFigures(kernels.variants[*foil].analysis) + ")";
            }
        }
        guide.push_back(entry);
    }
    return guide;
}

// Needs the guide as PlanGuide returned it, and pictures whose nearestDifference is already
// filled, with one value per variant.
void PlaceGuide(std::vector<GuideEntry> &guide, const DemoKernels &kernels,
                const std::vector<DemoPicture> &pictures) {
    for (std::size_t i = 0; i < guide.size(); ++i) {
        const Rule &rule = kRules[i];
        GuideEntry &entry = guide[i];
        bool placed = false;
        // The fitting kind is sought in all pictures before edges are tried as a substitute.
        // `placed` stops the later loops, so the first match stands; with no match the entry keeps
        // picture 0, crop 0.
        for (const DetailKind kind : {rule.showOn, DetailKind::Edges}) {
            for (std::size_t p = 0; p < pictures.size() && !placed; ++p) {
                for (std::size_t c = 0; c < pictures[p].crops.size() && !placed; ++c) {
                    if (pictures[p].crops[c].kind == kind) {
                        entry.picture = p;
                        entry.crop = c;
                        placed = true;
                    }
                }
            }
        }
        if (rule.admits != nullptr) {
            continue;
        }
        // Nearest neighbour: the smallest largest difference over every
        // picture, the sharper of equals.
        std::optional<std::size_t> best;
        int bestDifference = std::numeric_limits<int>::max();
        for (std::size_t v = 0; v < kernels.variants.size(); ++v) {
            // Variants without pictures have no enlargements to judge.
            if (!kernels.variants[v].rendered) {
                continue;
            }
            // The worst picture counts: differences of 3 and 12 score 12 and lose to 9 and 9.
            int difference = 0;
            for (const DemoPicture &picture : pictures) {
                difference = std::max(difference, picture.nearestDifference[v]);
            }
            if (!best || difference < bestDifference ||
                (difference == bestDifference && kernels.variants[v].analysis.rise10To90 <
                                                     kernels.variants[*best].analysis.rise10To90)) {
                best = v;
                bestDifference = difference;
            }
        }
        entry.pick = best.value_or(0);
        entry.foil = std::nullopt;
        entry.evidence =
            bestDifference == 0
                ? "its 4&times; enlargements of the crops are nearest neighbour exactly: no "
                  "sample differs"
                : "its 4&times; enlargements differ from nearest neighbour by at most " +
                      std::to_string(bestDifference) + " levels of 255";
    }
}

} // namespace wfhost
