#include "resize_plan.h"

#include <algorithm>

#include "error.h"
#include "parallel.h"

namespace wfhost {
namespace {

// A band of source rows is one task for the reader and one for the
// horizontal pass: at least this many bytes of source, and at least this
// many multiply-adds of filtering, so that waking a thread for it costs
// far less than the work it does.
constexpr std::size_t kSourceBandBytes = 128 * 1024;
constexpr std::uint64_t kSourceBandWork = 1 << 20;
// A band of output rows: large enough that a band deflated on its own
// compresses about as well as one stream, small enough that the first band
// is written early.
constexpr std::size_t kOutputBandBytes = 256 * 1024;
// The small blocks a resize makes beside its buffers: its messages, the
// crew of threads, the metadata it passes on when it carries no profile or
// text, the heap's rounding of every block.
constexpr std::uint64_t kSmallBlocks = 16 * 1024;

int BandCount(int height, int rowsPerBand) {
    return (height + rowsPerBand - 1) / rowsPerBand;
}

int SourceRows(const PictureFormat &source, const WeightTable &columns, int requested) {
    if (requested > 0) {
        return std::min(requested, source.height);
    }
    // Multiply-adds per source row: every output pixel's taps, on each
    // channel.
    const std::uint64_t rowWork = static_cast<std::uint64_t>(columns.dstSize) *
                                  static_cast<unsigned>(columns.stride) *
                                  static_cast<unsigned>(source.channels);
    const auto byWork = static_cast<int>(std::min<std::uint64_t>(
        (kSourceBandWork + rowWork - 1) / std::max<std::uint64_t>(rowWork, 1),
        static_cast<unsigned>(source.height)));
    // Whole groups of the rows the horizontal pass filters at once.
    const int rows = std::max(RowsForBytes(source, kSourceBandBytes), byWork);
    return std::min(source.height,
                    (rows + kSourceRowsAtOnce - 1) / kSourceRowsAtOnce * kSourceRowsAtOnce);
}

// The working rows each output band reads, and the lowest that the bands
// from each one onwards read.
void PlanInputs(ResizePlan &plan, const WeightTable &rows) {
    for (int band = 0; band < plan.outputBands; ++band) {
        int first = plan.source.height;
        int last = 0;
        for (int y = plan.outputBegin(band); y < plan.outputEnd(band); ++y) {
            const auto at = static_cast<std::size_t>(y);
            first = std::min(first, rows.first[at]);
            last = std::max(last, rows.first[at] + rows.count[at] - 1);
        }
        plan.firstInput.push_back(first);
        plan.lastInput.push_back(last);
        plan.span = std::max(plan.span, last - first + 1);
    }
    plan.inputFloor = plan.firstInput;
    for (int band = plan.outputBands - 1; band > 0; --band) {
        const auto at = static_cast<std::size_t>(band);
        plan.inputFloor[at - 1] = std::min(plan.inputFloor[at - 1], plan.inputFloor[at]);
    }
}

// What a plan holds, as the pipeline allocates it.
std::uint64_t PlannedBytes(const ResizePlan &plan, const WeightTable &columns,
                           const WeightTable &rows, bool linear, const EncodingBytes &encoding) {
    const std::uint64_t slots = plan.sourceSlotBytes() * static_cast<unsigned>(plan.sourceSlots) +
                                plan.outputSlotBytes() * static_cast<unsigned>(plan.outputSlots);
    const std::uint64_t ring =
        static_cast<std::uint64_t>(plan.ringRows) * plan.workingRowFloats() * sizeof(float);
    // Every output band that holds a slot may hold its encoding too, and
    // each thread may be encoding one.
    const std::uint64_t encoded = static_cast<std::uint64_t>(plan.outputSlots) * encoding.kept;
    const std::uint64_t perThread = encoding.working +
                                    static_cast<std::uint64_t>(plan.span) * sizeof(const float *) +
                                    static_cast<std::uint64_t>(plan.sourceRows) * sizeof(float *);
    // The plan's vectors, and the scheduler's state for every band.
    const auto sourceBands = static_cast<std::uint64_t>(plan.sourceBands);
    const auto outputBands = static_cast<std::uint64_t>(plan.outputBands);
    const std::uint64_t bookkeeping = outputBands * (3 * sizeof(int)) + sourceBands +
                                      outputBands * (2 + sizeof(int) + sizeof(void *)) +
                                      static_cast<std::uint64_t>(plan.outputSlots) * sizeof(int);
    return slots + ring + encoded + encoding.held + plan.threads * perThread + bookkeeping +
           kSmallBlocks +
           PassBytes(plan.source, plan.result.width, columns.stride,
                     WeightTableBytes(columns) + WeightTableBytes(rows), linear, plan.threads);
}

} // namespace

ResizePlan PlanResize(const PictureFormat &source, const PictureWriter &writer,
                      const WeightTable &columns, const WeightTable &rows, bool linear,
                      unsigned threads, const PipelineBands &bands) {
    const PictureFormat &result = writer.format();
    if (source.channels != result.channels || source.bitDepth != result.bitDepth) {
        throw InternalError("a resize into a writer of another sample format");
    }
    if (columns.srcSize != source.width || columns.dstSize != result.width ||
        rows.srcSize != source.height || rows.dstSize != result.height) {
        throw InternalError("weight tables that do not match the resize");
    }
    ResizePlan plan;
    plan.source = source;
    plan.result = result;
    plan.sourceRows = SourceRows(source, columns, bands.sourceRows);
    plan.sourceBands = BandCount(source.height, plan.sourceRows);
    plan.outputRows = bands.outputRows > 0 ? std::min(bands.outputRows, result.height)
                                           : RowsForBytes(result, kOutputBandBytes);
    plan.outputBands = BandCount(result.height, plan.outputRows);
    // More threads than bands of either kind would find nothing to do.
    plan.threads = std::min(ResolveThreadCount(threads),
                            static_cast<unsigned>(std::max(plan.sourceBands, plan.outputBands)));
    PlanInputs(plan, rows);
    const auto parallel = static_cast<int>(plan.threads);
    plan.sourceSlots = std::min(plan.sourceBands, parallel + 2);
    // Room for the rows of two output bands and a band of source rows for
    // each thread: the lowest unfinished output band can always get the
    // rows it waits for, and the other threads have rows to work ahead on.
    plan.ringRows = std::min(source.height, 2 * plan.span + (parallel + 2) * plan.sourceRows);
    plan.outputSlots = std::min(plan.outputBands, parallel + 2);
    plan.bytes = PlannedBytes(plan, columns, rows, linear, writer.encodingBytes(plan.outputRows));
    return plan;
}

} // namespace wfhost
