/*
 * Prepares the kernels and pictures of a demo and renders its image files. MeasureKernels builds
 * and analyses a variant for each parameter value of each record, marking which are to be
 * rendered. TestPictureForDemo and UserPictureForDemo choose the reduced size and the crops, each
 * held both in reduced and in source coordinates. RenderPicture then resizes with the marked
 * variants and passes each image to the sink under a name made by the file-name functions. Entries
 * and variants refer to each other by index, so their order must not change once built.
 */
#include "demo_build.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "error.h"
#include "number_format.h"
#include "test_picture.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

constexpr int kMaxShownValues = 13;
// Upper limit for the longer side of a reduced user picture.
constexpr int kWebSize = 800;
constexpr int kReducedCrop = 64;  // pixels of the reduced picture
constexpr int kEnlargedCrop = 40; // source pixels, enlarged kDemoEnlargement times
constexpr int kMinPictureSide = 16;

// Makes a file-name part from a record's name and parameter: a name "A b" with -3 becomes
// "A_b-m3". The letter m stands in for the minus sign, as the hyphen already separates name from
// value.
std::string Stem(const WindowFuncPluginInfo &record, int param) {
    std::string stem;
    for (const char c : RecordName(record)) {
        // The cast is required: isalnum is undefined for negative char values, which bytes above
        // 127 may be.
        stem += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    if (record.paramName != nullptr) {
        stem += "-" + (param < 0 ? "m" + std::to_string(-param) : std::to_string(param));
    }
    return stem;
}

} // namespace

// Short ranges are returned whole; longer ones are spaced roughly evenly by ratio, dense near the
// minimum. The set removes duplicates and sorts, so at most 13 ascending values come back.
std::vector<int> SampledValues(int min, int max, int defaultValue) {
    std::set<int> values;
    if (max - min + 1 <= kMaxShownValues) {
        for (int v = min; v <= max; ++v) {
            values.insert(v);
        }
    } else {
        const double span = max - min + 1;
        for (int i = 0; i < kMaxShownValues - 1; ++i) {
            // The exponent runs from 0 to 1 over 12 steps, so t runs from 1 to the span. For 1 to
            // 100 the first values are 1, 2, 2, 4: rounding can repeat a value, and the set merges
            // it.
            const double t = std::pow(span, i / static_cast<double>(kMaxShownValues - 2));
            values.insert(std::clamp(min - 1 + static_cast<int>(std::lround(t)), min, max));
        }
        // The default is added whether or not the spacing hit it, so the default variant gets
        // rendered.
        values.insert(defaultValue);
    }
    return {values.begin(), values.end()};
}

DemoKernels MeasureKernels(const Catalogue &catalogue) {
    DemoKernels kernels;
    std::set<std::string> stems;
    for (const WindowFuncPluginInfo *record : catalogue) {
        DemoEntry entry;
        entry.name = RecordName(*record);
        try {
            entry.label = ParamLabel(*record);
        } catch (const Error &) {
            entry.label = "?"; // not Shift-JIS: as list shows it
        }
        const bool hasParam = record->paramName != nullptr;
        if (hasParam &&
            (record->paramDefault < record->paramMin || record->paramDefault > record->paramMax)) {
            ResamplingKernel(*record, std::nullopt); // refuses the default, saying why
        }
        // A record without a parameter gets the range 0 to 0, so the loop below runs once and
        // makes its single variant.
        const int low = hasParam ? record->paramMin : 0;
        const int high = hasParam ? record->paramMax : 0;
        const std::vector<int> shown =
            hasParam ? SampledValues(low, high, static_cast<int>(record->paramDefault))
                     : std::vector<int>{0};
        for (int p = low; p <= high; ++p) {
            DemoVariant variant;
            variant.kernel = std::make_unique<ResamplingKernel>(
                *record, hasParam ? std::optional<long long>(p) : std::nullopt);
            // The index this entry will have: it is appended only after its variants are complete.
            variant.entry = kernels.entries.size();
            variant.isDefault = !hasParam || p == record->paramDefault;
            // A variant that is not shown still gets a kernel and an analysis; it just has no
            // images.
            variant.rendered = std::find(shown.begin(), shown.end(), p) != shown.end();
            // Two records of one name (a broken plug-in) still get files
            // of their own.
            variant.stem = Stem(*record, p);
            // The insertion both tests and reserves the stem. Different names can also collapse to
            // the same stem, such as "A b" and "A_b"; the second then gets the suffix "_2".
            for (int n = 2; !stems.insert(variant.stem).second; ++n) {
                variant.stem = Stem(*record, p) + "_" + std::to_string(n);
            }
            if (variant.isDefault) {
                // Taken before the push, so it is the position this variant is about to fill.
                entry.defaultVariant = kernels.variants.size();
            }
            entry.variants.push_back(kernels.variants.size());
            kernels.variants.push_back(std::move(variant));
        }
        kernels.entries.push_back(std::move(entry));
    }
    // Every state is made before any is measured: a record that cannot make
    // one is reported as such.
    for (DemoVariant &variant : kernels.variants) {
        variant.analysis = AnalyseKernel(*variant.kernel);
    }
    return kernels;
}

std::string VariantLabel(const DemoVariant &variant) {
    return variant.kernel->label();
}

std::string VariantCaption(const DemoVariant &variant, const DemoKernels &kernels) {
    const DemoEntry &entry = kernels.entries[variant.entry];
    // The name and label are escaped because the result is HTML, not plain text.
    std::string html = "<b>" + HtmlEscape(entry.name) + "</b>";
    if (entry.label) {
        html += " " + HtmlEscape(ParamCaption(*entry.label)) + " " +
                std::to_string(variant.kernel->param());
    }
    return html;
}

namespace {

// The source pixels that a region of the reduced picture comes from,
// rounded outwards.
Region SourceOf(const Region &reduced, const DemoPicture &picture) {
    // Each axis has its own ratio, since rounding the reduced size can make the two differ
    // slightly.
    const double sx = static_cast<double>(picture.source.width) / picture.reducedWidth;
    const double sy = static_cast<double>(picture.source.height) / picture.reducedHeight;
    const int x0 = static_cast<int>(std::floor(reduced.x * sx));
    const int y0 = static_cast<int>(std::floor(reduced.y * sy));
    // For the test picture the ratio is 256/96: a reduced crop from 4 to 44 comes from 10 to 118.
    // The minimum keeps rounding up from passing the picture's edge.
    const int x1 = std::min(picture.source.width,
                            static_cast<int>(std::ceil((reduced.x + reduced.width) * sx)));
    const int y1 = std::min(picture.source.height,
                            static_cast<int>(std::ceil((reduced.y + reduced.height) * sy)));
    return {x0, y0, x1 - x0, y1 - y0};
}

Image EightBit(Image image) {
    // The picture was passed by value, so an 8-bit one is handed back without copying its samples.
    if (image.bitDepth == 8) {
        return image;
    }
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.channels = image.channels;
    out.bitDepth = 8;
    out.allocate();
    const auto &from = image.samples<std::uint16_t>();
    auto &to = out.samples<std::uint8_t>();
    for (std::size_t i = 0; i < from.size(); ++i) {
        // Scales 0..65535 to 0..255, rounding to nearest: 32896 gives 128 and 65535 gives 255.
        to[i] = static_cast<std::uint8_t>((from[i] * 255U + 32767U) / 65535U);
    }
    return out;
}

// How each kind of crop is named, in file names and on the page.
struct KindWords {
    DetailKind kind;
    const char *id;
    const char *title;
    // Already HTML, with entities in it, so it must not be escaped again.
    const char *note;
};

constexpr KindWords kKindWords[] = {
    {DetailKind::TextLike, "text", "Text-like contrast",
     "Where the picture is most like text: two tones with sharp strokes. Look for halos round "
     "the strokes (ringing) and strokes of uneven weight (aliasing)."},
    {DetailKind::Edges, "edges", "Edges",
     "Where the strongest straight edges are. Look for halos beside them (ringing), for "
     "softness, and for steps along slanted edges."},
    {DetailKind::Texture, "texture", "Fine texture",
     "Where the finest texture is, detail in every direction. Look for detail that turns to "
     "mush (blur) or into false patterns (aliasing, moir&eacute;)."},
    {DetailKind::Middle, "middle", "The middle",
     "The picture has little detail anywhere: its middle."},
};

const KindWords &WordsFor(DetailKind kind) {
    for (const KindWords &words : kKindWords) {
        if (words.kind == kind) {
            return words;
        }
    }
    // The last row of the table, the middle, also serves a kind that has no row, so that row
    // should stay last.
    return kKindWords[std::size(kKindWords) - 1];
}

} // namespace

DemoPicture TestPictureForDemo() {
    constexpr int kSize = 256;
    constexpr int kReduced = 96; // a factor of 0.375, not a whole one
    DemoPicture picture;
    picture.title = "The test picture";
    picture.folder = "test";
    picture.builtIn = true;
    picture.source = MakeTestPicture(kSize);
    picture.reducedWidth = kReduced;
    picture.reducedHeight = kReduced;
    // One crop in the middle of each quarter of the reduced picture, and a
    // square of each to enlarge.
    const int half = kReduced / 2;
    // 48 * 5 / 6 = 40, which leaves an inset of 4 on each side of the quarter; the far crops start
    // at 52.
    const int region = half * 5 / 6;
    const int inset = (half - region) / 2;
    const int far = half + inset;
    struct Designed {
        const char *id;
        const char *title;
        const char *note;
        DetailKind kind;
        int x, y;             // in the reduced picture
        int squareX, squareY; // of the source square enlarged
    };
    const Designed designed[] = {
        {"zoneplate", "Zone plate",
         "Rings that should fade to an even grey towards the corners: moir&eacute; there is "
         "aliasing that the kernel let through.",
         DetailKind::Texture, inset, inset, 8, 8},
        {"edges", "Edges",
         "Sharp coloured edges and a checkerboard: look for halos (ringing), softness and "
         "steps along the slanted edge.",
         DetailKind::Edges, far, inset, 168, 72},
        {"lines", "Fine lines",
         "Lines 2 to 8 pixels apart: which spacings survive, which turn into false patterns, "
         "and which stay crisp.",
         DetailKind::TextLike, inset, far, 0, 176},
        {"diagonals", "Diagonals", "One-pixel diagonals: jagged steps and broken lines.",
         DetailKind::Edges, far, far, 176, 176},
    };
    for (const Designed &d : designed) {
        DemoCrop crop;
        crop.id = d.id;
        crop.title = d.title;
        crop.note = d.note;
        crop.kind = d.kind;
        crop.reduced = {d.x, d.y, region, region};
        // Must follow the assignment of the reduced region, which it maps back to source pixels.
        crop.source = SourceOf(crop.reduced, picture);
        crop.enlarged = {d.squareX, d.squareY, 32, 32};
        picture.crops.push_back(crop);
    }
    return picture;
}

// Reduces the picture to 3/8 of its size, with the longer side at most 800, and takes the crops
// that ChooseDetailCrops finds. A 4000x3000 picture becomes 800x600 at scale 0.2, with reduced
// crops of 64 pixels that each span about 320 source pixels.
DemoPicture UserPictureForDemo(std::string title, std::string folder, Image source) {
    if (source.width < kMinPictureSide || source.height < kMinPictureSide) {
        throw Error("picture " + title + " is " + std::to_string(source.width) + "x" +
                    std::to_string(source.height) + ": the demo needs at least " +
                    std::to_string(kMinPictureSide) + "x" + std::to_string(kMinPictureSide));
    }
    DemoPicture picture;
    picture.title = std::move(title);
    picture.folder = std::move(folder);
    // The size check above has to read `source` first, as this moves it away.
    picture.source = EightBit(std::move(source));
    const int longer = std::max(picture.source.width, picture.source.height);
    const int target = std::min(kWebSize, static_cast<int>(std::lround(longer * 3.0 / 8.0)));
    const double scale = static_cast<double>(target) / longer;
    // At least 1, because the short side of a very long picture could round to 0.
    picture.reducedWidth = std::max(1, static_cast<int>(std::lround(picture.source.width * scale)));
    picture.reducedHeight =
        std::max(1, static_cast<int>(std::lround(picture.source.height * scale)));
    // Crops small enough that three fit apart in a small picture.
    const int reducedCrop = std::min(
        kReducedCrop, std::max(std::min(picture.reducedWidth, picture.reducedHeight) / 2,
                               std::min({16, picture.reducedWidth, picture.reducedHeight})));
    const double toSource = 1.0 / scale;
    const int sourceCrop = static_cast<int>(std::lround(reducedCrop * toSource));
    // The search moves in half a reduced pixel, measured in source pixels: 2 at scale 0.2, and
    // never less than 1.
    const int step = std::max(1, static_cast<int>(toSource / 2.0));
    for (const DetailCrop &found : ChooseDetailCrops(picture.source, sourceCrop, step)) {
        DemoCrop crop;
        const KindWords &words = WordsFor(found.kind);
        crop.id = words.id;
        crop.title = words.title;
        crop.note = words.note;
        crop.kind = found.kind;
        // Rounding the position can push a crop at the right or bottom over the edge. The upper
        // bound is not negative, since the crop is no larger than either reduced side.
        crop.reduced = {std::clamp(static_cast<int>(std::lround(found.region.x * scale)), 0,
                                   picture.reducedWidth - reducedCrop),
                        std::clamp(static_cast<int>(std::lround(found.region.y * scale)), 0,
                                   picture.reducedHeight - reducedCrop),
                        reducedCrop, reducedCrop};
        // Derived from the rounded reduced crop rather than from the region found, so the source
        // crop covers what the reduced one is made from.
        crop.source = SourceOf(crop.reduced, picture);
        // Limited to the source crop, which can be smaller than 40 pixels in a small picture.
        const int square = std::min({kEnlargedCrop, crop.source.width, crop.source.height});
        crop.enlarged = BestSquare(picture.source, crop.source, square, found.kind);
        picture.crops.push_back(crop);
    }
    return picture;
}

// The stem is unique among variants, so the names of two variants do not collide within a folder.
// Pictures need folders of their own for the same reason.
std::string WholeFile(const DemoPicture &picture, const DemoVariant &variant) {
    return picture.folder + "/whole-" + variant.stem + ".png";
}

std::string ReducedFile(const DemoPicture &picture, const DemoCrop &crop,
                        const DemoVariant &variant) {
    // The crop's id is what separates the files of one variant, so ids must differ within a
    // picture.
    return picture.folder + "/" + crop.id + "-reduced-" + variant.stem + ".png";
}

std::string EnlargedFile(const DemoPicture &picture, const DemoCrop &crop,
                         const DemoVariant &variant) {
    return picture.folder + "/" + crop.id + "-enlarged-" + variant.stem + ".png";
}

std::string SourceFile(const DemoPicture &picture, const DemoCrop &crop) {
    return picture.folder + "/" + crop.id + "-source.png";
}

std::string SourceSquareFile(const DemoPicture &picture, const DemoCrop &crop) {
    return picture.folder + "/" + crop.id + "-square.png";
}

namespace {

// The largest difference between `enlarged` and `square` enlarged by
// repeating each pixel `factor` times each way.
int NearestDifference(const Image &enlarged, const Image &square, int factor) {
    int largest = 0;
    const auto channels = static_cast<std::size_t>(square.channels);
    for (int y = 0; y < enlarged.height; ++y) {
        for (int x = 0; x < enlarged.width; ++x) {
            // Samples are interleaved, so a pixel's index is multiplied by the channel count.
            // Widening before the multiplication avoids overflow of int.
            const std::size_t out =
                (static_cast<std::size_t>(y) * static_cast<unsigned>(enlarged.width) +
                 static_cast<unsigned>(x)) *
                channels;
            // Integer division repeats each source pixel: at factor 8, columns 0 to 7 all compare
            // with column 0. Both images must have the same channels.
            const std::size_t in =
                (static_cast<std::size_t>(y / factor) * static_cast<unsigned>(square.width) +
                 static_cast<unsigned>(x / factor)) *
                channels;
            for (std::size_t c = 0; c < channels; ++c) {
                const int d = static_cast<int>(enlarged.sample(out + c)) -
                              static_cast<int>(square.sample(in + c));
                largest = std::max(largest, std::abs(d));
            }
        }
    }
    return largest;
}

} // namespace

// Passes the images to the sink in a fixed order: the whole reduced picture for one variant, then
// the crops variant by variant, then the source crops. It also fills picture.nearestDifference,
// which is why the picture is not const.
void RenderPicture(DemoPicture &picture, const DemoKernels &kernels, std::size_t whole,
                   const ResampleOptions &options, const PictureSink &sink) {
    // Drawn for the `whole` variant even if it is not marked as rendered, and with the caller's
    // own thread setting.
    sink(WholeFile(picture, kernels.variants[whole]),
         Resize(picture.source, picture.reducedWidth, picture.reducedHeight,
                *kernels.variants[whole].kernel, options));
    // Variants that are skipped below keep the largest int, so they cannot be mistaken for ones
    // that match plain pixel repetition.
    picture.nearestDifference.assign(kernels.variants.size(), std::numeric_limits<int>::max());
    // Crops are small: threads would cost more to start than they save.
    ResampleOptions one = options;
    one.threads = 1;
    std::vector<Image> squares;
    for (const DemoCrop &crop : picture.crops) {
        // Cut once, in the order of the crops, and shared by the variants and the final loop.
        squares.push_back(Crop(picture.source, crop.enlarged));
    }
    for (std::size_t v = 0; v < kernels.variants.size(); ++v) {
        const DemoVariant &variant = kernels.variants[v];
        if (!variant.rendered) {
            continue;
        }
        const ResamplingKernel &kernel = *variant.kernel;
        int largest = 0;
        for (std::size_t c = 0; c < picture.crops.size(); ++c) {
            const DemoCrop &crop = picture.crops[c];
            // Computes just this region of the reduced picture instead of the whole, in the
            // coordinates of the full reduced size.
            sink(ReducedFile(picture, crop, variant),
                 ResizeRegion(picture.source, picture.reducedWidth, picture.reducedHeight,
                              crop.reduced, kernel, one));
            // One side is enough because the enlarged regions are square.
            const int side = crop.enlarged.width * kDemoEnlargement;
            const Image enlarged = Resize(squares[c], side, side, kernel, one);
            largest = std::max(largest, NearestDifference(enlarged, squares[c], kDemoEnlargement));
            sink(EnlargedFile(picture, crop, variant), enlarged);
        }
        // The worst difference over all crops: 0 means that the kernel gave the same enlargements
        // as repeating pixels.
        picture.nearestDifference[v] = largest;
    }
    for (std::size_t c = 0; c < picture.crops.size(); ++c) {
        // The unprocessed source images do not depend on a kernel, so they are written once per
        // crop.
        sink(SourceFile(picture, picture.crops[c]), Crop(picture.source, picture.crops[c].source));
        sink(SourceSquareFile(picture, picture.crops[c]), squares[c]);
    }
}

} // namespace wfhost
