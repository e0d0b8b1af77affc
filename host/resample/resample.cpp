/*
 * Filters pictures by pairing weight tables with the pass routines of an instruction set. Each
 * resampler picks one routine from a PassSet by depth and channel count when it is built, and
 * makes the sample table that the routine is handed on each call. After that its methods only read
 * it, so threads can share it while each brings its own scratch. HorizontalPass and VerticalPass
 * run the resamplers over whole pictures in parallel bands, and Resize chains them behind a memory
 * check. PassBytes repeats the sizing of the tables and scratch, so a change to either has to be
 * made in both.
 */
#include "resample.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "error.h"
#include "parallel.h"
#include "passes.h"

namespace wfhost {

namespace {

// An encoded value 0..1 in linear light, through `curve`.
double ToLinear(const TransferCurve &curve, double encoded) {
    // The two named curves are computed directly; curve.toLinear is called for Other alone, so it
    // need not be set for the rest.
    switch (curve.kind) {
    case TransferCurve::Kind::Linear:
        return encoded;
    case TransferCurve::Kind::Srgb:
        return SrgbToLinear(encoded);
    case TransferCurve::Kind::Other:
        break;
    }
    return curve.toLinear(encoded);
}

} // namespace

// Converts each possible code ahead of time, so a curve costs nothing extra per pixel. The table
// has max + 1 entries, which makes any code of the depth a valid index. Without a curve, 8-bit
// code 51 becomes 51 / 255 = 0.2.
SampleDecoder::SampleDecoder(int bitDepth, const TransferCurve *curve) : linear(curve != nullptr) {
    const unsigned max = bitDepth == 16 ? 65535U : 255U;
    maxValue = static_cast<float>(max);
    scale = 1.0F / maxValue;
    toWorking.resize(max + 1);
    for (unsigned code = 0; code <= max; ++code) {
        // The division and the curve run in double, and the result is rounded to float just once.
        const double encoded = code / static_cast<double>(max);
        toWorking[code] =
            static_cast<float>(curve != nullptr ? ToLinear(*curve, encoded) : encoded);
    }
}

// In linear light, thresholds[c] is the linear value of the point halfway between codes c and c +
// 1, so rounding to nearest happens in encoded steps, not linear ones. For 8 bits there are 255
// thresholds, the first at encoded 0.5 / 255 and the last at 254.5 / 255. Without a curve the
// table stays empty and the steps are even.
SampleEncoder::SampleEncoder(int bitDepth, const TransferCurve *curve)
    : linear(curve != nullptr), maxValue(bitDepth == 16 ? 65535.0F : 255.0F) {
    if (linear) {
        const unsigned max = bitDepth == 16 ? 65535U : 255U;
        thresholds.resize(max);
        for (unsigned code = 0; code < max; ++code) {
            thresholds[code] = static_cast<float>(ToLinear(*curve, (code + 0.5) / max));
        }
    }
}

const PassSet &PassesFor(SimdPath path) {
    switch (path) {
#if WFHOST_SIMD_X86
    case SimdPath::Sse2:
        return Sse2Passes();
    case SimdPath::Avx2:
        return Avx2Passes();
#else
    case SimdPath::Sse2:
    case SimdPath::Avx2:
        // A build without these passes refuses the request instead of quietly running the plain
        // ones.
        throw InternalError("SIMD passes asked of a build without them");
#endif
    case SimdPath::Scalar:
        break;
    }
    return ScalarPasses();
}

namespace {

// The entry of a PassSet table for a depth and channel count.
template <typename Table>
const auto &Select(const Table &table, int bitDepth, int channels) {
    // Checked before the lookup, because channels and depth become array indices below.
    if (channels < 1 || channels > 4 || (bitDepth != 8 && bitDepth != 16)) {
        throw InternalError("pictures with " + std::to_string(channels) + " channels of " +
                            std::to_string(bitDepth) + " bits are not supported");
    }
    // The first index is 0 for 8 bits and 1 for 16, the second is channels - 1: four channels of
    // 16 bits are table[1][3].
    return table[bitDepth == 16 ? 1 : 0][static_cast<std::size_t>(channels - 1)];
}

} // namespace

namespace {

// Floats the line starts in from its scratch's first, to start at a 64-byte
// boundary: no load of a register then straddles two cache lines.
constexpr std::size_t kLineAlignment = 16;

// Skips at most 15 floats, which the kLineAlignment spare floats of LineFloats cover. For an
// address 16 bytes past a boundary, the misalignment is 4 floats, so 12 are skipped: 16 + 48 = 64
// bytes. It is worked out from the vector's current address, so a result must not be kept once the
// vector reallocates.
float *AlignedLine(std::vector<float> &scratch) {
    const auto address = reinterpret_cast<std::uintptr_t>(scratch.data());
    const std::size_t misalignment = address % (kLineAlignment * sizeof(float)) / sizeof(float);
    return scratch.data() + (misalignment == 0 ? 0 : kLineAlignment - misalignment);
}

// Floats in a decoded source line of HorizontalResampler::makeScratch, for
// pixels of `pixelFloats` floats.
std::uint64_t LineFloats(int srcSize, int stride, int pixelFloats) {
    // Widened to 64 bits before multiplying, so a wide picture cannot overflow an int here.
    const auto pixels = static_cast<std::uint64_t>(LineWindow(srcSize, stride, pixelFloats));
    return pixels * static_cast<unsigned>(pixelFloats) + kLineAlignment;
}

// A decoded line larger than this would not stay in a core's nearest
// caches, which the wider paths' lines of several rows are for: past it,
// the horizontal pass takes the next narrower path (the same bits).
constexpr std::uint64_t kMostLineBytes = 512 * 1024;

// Floats a register holds on `path`.
int Lanes(SimdPath path) {
    // Also the factor by which a pixel of the line widens: channels * Lanes(path) floats.
    return path == SimdPath::Avx2 ? 8 : path == SimdPath::Sse2 ? 4 : 1;
}

// The path the horizontal pass takes for `path`: the widest no wider whose
// line stays within kMostLineBytes, else the plain one.
SimdPath HorizontalPath(SimdPath path, int srcSize, int stride, int channels) {
    // Ends at Scalar at the latest, which is accepted whatever its line size. For four channels
    // and a window of 5000 pixels, Avx2 needs 5000 * 32 + 16 floats, or 640064 bytes, which is
    // over the limit of 524288; Sse2 needs 5000 * 16 + 16 floats, or 320064 bytes, and is taken.
    for (;;) {
        if (path == SimdPath::Scalar ||
            LineFloats(srcSize, stride, channels * Lanes(path)) * sizeof(float) <= kMostLineBytes) {
            return path;
        }
        path = path == SimdPath::Avx2 ? SimdPath::Sse2 : SimdPath::Scalar;
    }
}

} // namespace

struct HorizontalResampler::Impl {
    // The path asked for is an upper bound: HorizontalPath may narrow it for this table. The curve
    // is read while the decoder's table is filled.
    Impl(int channels, int bitDepth, const WeightTable &columns, const TransferCurve *linear,
         SimdPath path)
        : table(columns), decoder(bitDepth, linear),
          filter(Select(
              PassesFor(HorizontalPath(path, columns.srcSize, columns.stride, channels)).horizontal,
              bitDepth, channels)) {}
    // A reference, not a copy: the caller's table must outlive the resampler.
    const WeightTable &table;
    SampleDecoder decoder;
    HorizontalFilter filter;
};

HorizontalResampler::HorizontalResampler(int channels, int bitDepth, const WeightTable &columns,
                                         const TransferCurve *linear, std::optional<SimdPath> path)
    : impl_(std::make_unique<Impl>(channels, bitDepth, columns, linear,
                                   path ? *path : ChosenSimdPath())) {}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
HorizontalResampler::~HorizontalResampler() = default;

std::vector<float> HorizontalResampler::makeScratch() const {
    const WeightTable &table = impl_->table;
    // Sized from the selected filter's pixelFloats, so the scratch fits the path actually taken,
    // which may be narrower than the one asked for.
    return std::vector<float>(LineFloats(table.srcSize, table.stride, impl_->filter.pixelFloats),
                              0.0F);
}

int HorizontalResampler::rowsAtOnce() const {
    return impl_->filter.rowsAtOnce;
}

void HorizontalResampler::filterRows(const std::uint8_t *rows, std::size_t rowBytes, int count,
                                     float *const *workingRows, std::vector<float> &scratch) const {
    const HorizontalFilter &filter = impl_->filter;
    // Bounds `group`: no filter's rowsAtOnce may exceed it, and it has the same value as
    // kSourceRowsAtOnce in the header.
    constexpr int kMostRows = 8;
    const std::uint8_t *group[kMostRows];
    for (int y = 0; y < count; y += filter.rowsAtOnce) {
        // The last group may be short: 20 rows taken 8 at a time go as 8, 8 and 4.
        const int n = std::min(filter.rowsAtOnce, count - y);
        for (int g = 0; g < n; ++g) {
            group[g] = rows + static_cast<std::size_t>(y + g) * rowBytes;
        }
        filter.filter(group, n, impl_->table, impl_->decoder, workingRows + y,
                      AlignedLine(scratch));
    }
}

void HorizontalResampler::filterRow(const std::uint8_t *sourceRow, float *workingRow,
                                    std::vector<float> &scratch) const {
    // A stride of 0 will do, since a single row is only ever found at offset 0.
    filterRows(sourceRow, 0, 1, &workingRow, scratch);
}

struct VerticalResampler::Impl {
    // Takes `path` as given, without HorizontalPath: the scratch here is one row of sums, whose
    // size does not depend on the path.
    Impl(int channels, int bitDepth, const WeightTable &rows, const TransferCurve *linear,
         int rowWidth, SimdPath path)
        : width(rowWidth), channelCount(channels), table(rows), encoder(bitDepth, linear),
          filter(Select(PassesFor(path).vertical, bitDepth, channels)) {}
    int width;
    int channelCount;
    // Held by reference, so it too must outlive the resampler.
    const WeightTable &table;
    SampleEncoder encoder;
    VerticalFilter filter;
};

VerticalResampler::VerticalResampler(int channels, int bitDepth, const WeightTable &rows,
                                     const TransferCurve *linear, int width,
                                     std::optional<SimdPath> path)
    : impl_(std::make_unique<Impl>(channels, bitDepth, rows, linear, width,
                                   path ? *path : ChosenSimdPath())) {}

VerticalResampler::~VerticalResampler() = default;

int VerticalResampler::firstInput(int begin, int end) const {
    const WeightTable &t = impl_->table;
    // Takes the minimum over the whole band instead of trusting its first row. The band must not
    // be empty, as there would be no element to read.
    return *std::min_element(t.first.begin() + begin, t.first.begin() + end);
}

int VerticalResampler::lastInput(int begin, int end) const {
    const WeightTable &t = impl_->table;
    int last = 0;
    for (auto y = static_cast<std::size_t>(begin); y < static_cast<std::size_t>(end); ++y) {
        // A row's last input is first + count - 1: 6 weights from row 10 on end at row 15.
        last = std::max(last, t.first[y] + t.count[y] - 1);
    }
    return last;
}

std::vector<float> VerticalResampler::makeScratch() const {
    return std::vector<float>(static_cast<std::size_t>(impl_->width) *
                              static_cast<unsigned>(impl_->channelCount));
}

void VerticalResampler::filterRows(int begin, int end, const float *const *window,
                                   std::uint8_t *out, std::vector<float> &scratch) const {
    // The filter gets firstInput of this same band to turn a working row number into an index of
    // `window`, so the caller must have laid out the window for exactly these begin and end
    // values.
    impl_->filter(begin, end, impl_->width, impl_->table, window, firstInput(begin, end), out,
                  scratch.data(), impl_->encoder);
}

WorkingImage HorizontalPass(const Image &src, const WeightTable &table,
                            const ResampleOptions &options) {
    // The table's positions index source pixels, so a table made for another width could read
    // outside the row.
    if (table.srcSize != src.width) {
        throw InternalError("horizontal weight table does not match the picture width");
    }
    WorkingImage mid;
    mid.width = table.dstSize;
    mid.height = src.height;
    mid.channels = src.channels;
    mid.samples.reset(new float[mid.sampleCount()]);
    const TransferCurve srgb;
    const HorizontalResampler resampler(src.channels, src.bitDepth, table,
                                        options.linear ? &srgb : nullptr, options.simdPath);
    // Source rows lie back to back without padding: 100 pixels of three 16-bit channels take 600
    // bytes.
    const std::size_t srcRow = static_cast<std::size_t>(src.width) *
                               static_cast<unsigned>(src.channels * src.bitDepth / 8);
    const auto midRow = static_cast<std::size_t>(mid.width) * static_cast<unsigned>(mid.channels);
    const auto *samples = static_cast<const std::uint8_t *>(src.data());
    ParallelFor(src.height, 16, options.threads, [&](int begin, int end) {
        // Made inside the band's callback because filterRows writes to it. The bands write
        // separate rows of `mid`, so they need no lock.
        std::vector<float> line = resampler.makeScratch();
        std::vector<float *> working;
        for (int y = begin; y < end; ++y) {
            working.push_back(mid.samples.get() + static_cast<std::size_t>(y) * midRow);
        }
        resampler.filterRows(samples + static_cast<std::size_t>(begin) * srcRow, srcRow,
                             end - begin, working.data(), line);
    });
    return mid;
}

Image VerticalPass(const WorkingImage &mid, const WeightTable &table, int bitDepth,
                   const ResampleOptions &options) {
    // The table's positions index rows of `mid`, so a mismatch could reach past the last pointer
    // in `window`.
    if (table.srcSize != mid.height) {
        throw InternalError("vertical weight table does not match the picture height");
    }
    Image dst;
    dst.width = mid.width;
    dst.height = table.dstSize;
    dst.channels = mid.channels;
    dst.bitDepth = bitDepth;
    dst.allocate();
    const TransferCurve srgb;
    const VerticalResampler resampler(mid.channels, bitDepth, table,
                                      options.linear ? &srgb : nullptr, mid.width,
                                      options.simdPath);
    const auto midRow = static_cast<std::size_t>(mid.width) * static_cast<unsigned>(mid.channels);
    // Pointers to all working rows, built once and only read by the bands.
    std::vector<const float *> window(static_cast<std::size_t>(mid.height));
    for (std::size_t r = 0; r < window.size(); ++r) {
        window[r] = mid.samples.get() + r * midRow;
    }
    const std::size_t dstRow = midRow * static_cast<unsigned>(bitDepth / 8);
    auto *samples = static_cast<std::uint8_t *>(dst.data());
    ParallelFor(dst.height, 4, options.threads, [&](int begin, int end) {
        std::vector<float> sum = resampler.makeScratch();
        const int first = resampler.firstInput(begin, end);
        // filterRows expects entry 0 to be the band's first input: if that is row 40, it is handed
        // the address of window[40].
        resampler.filterRows(begin, end, window.data() + first,
                             samples + static_cast<std::size_t>(begin) * dstRow, sum);
    });
    return dst;
}

std::uint64_t PassBytes(const PictureFormat &source, int width, int columnStride,
                        std::uint64_t weightTables, bool linear, unsigned threads) {
    const std::uint64_t codes = source.bitDepth == 16 ? 65536 : 256;
    // SampleDecoder's table of every code, and SampleEncoder's thresholds
    // between codes in linear light.
    const std::uint64_t sampleTables = (codes + (linear ? codes - 1 : 0)) * sizeof(float);
    // HorizontalResampler's and VerticalResampler's scratch: the largest
    // line of any path that HorizontalPath may take (a line of wider pixels
    // holds fewer of them, so the plain path's may be the larger).
    std::uint64_t lineFloats = 0;
    for (const SimdPath path : {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2}) {
        // Counts a path only if HorizontalPath would keep it for this size. Scalar is kept at any
        // size, so lineFloats does not stay 0.
        if (HorizontalPath(path, source.width, columnStride, source.channels) == path) {
            lineFloats = std::max(
                lineFloats, LineFloats(source.width, columnStride, source.channels * Lanes(path)));
        }
    }
    const std::uint64_t line = lineFloats * sizeof(float);
    const std::uint64_t sums =
        static_cast<std::uint64_t>(width) * static_cast<unsigned>(source.channels) * sizeof(float);
    // The tables are shared and counted once; the line and the sums are counted for each thread,
    // as if both passes held their scratch together.
    return weightTables + sampleTables + threads * (line + sums);
}

std::uint64_t ResizeBytes(const Image &src, int width, int height, const ResamplingKernel &kernel,
                          const ResampleOptions &options) {
    const PictureFormat source{src.width, src.height, src.channels, src.bitDepth};
    // The working picture already has the new width but still the old height, at 32 bits for each
    // float sample.
    const std::uint64_t mid = ImageBytes(static_cast<std::uint64_t>(width),
                                         static_cast<std::uint64_t>(src.height), src.channels, 32);
    const std::uint64_t out =
        ImageBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                   src.channels, src.bitDepth);
    const std::uint64_t tables =
        WeightTableBytes(kernel, src.width, width) + WeightTableBytes(kernel, src.height, height);
    // Source, working picture and result are added up because all three are alive during the
    // vertical pass.
    return src.byteSize() + mid + out +
           PassBytes(source, width, WeightTableStride(kernel, src.width, width), tables,
                     options.linear, ResolveThreadCount(options.threads));
}

Image Resize(const Image &src, int width, int height, const ResamplingKernel &kernel,
             const ResampleOptions &options) {
    // Comes first, so a resize over the cap fails before any weight table or picture is allocated.
    CheckMemoryCap("resizing " + std::to_string(src.width) + "x" + std::to_string(src.height) +
                       " to " + std::to_string(width) + "x" + std::to_string(height),
                   ResizeBytes(src, width, height, kernel, options), options.memoryCap);
    const WeightTable columns = BuildWeightTable(kernel, src.width, width, options.memoryCap);
    const WeightTable rows = BuildWeightTable(kernel, src.height, height, options.memoryCap);
    const WorkingImage mid = HorizontalPass(src, columns, options);
    return VerticalPass(mid, rows, src.bitDepth, options);
}

} // namespace wfhost
