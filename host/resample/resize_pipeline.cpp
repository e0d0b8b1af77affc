#include "resize_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "error.h"
#include "memory_cap.h"
#include "parallel.h"
#include "weight_table.h"

namespace wfhost {
namespace {

// Bands of about this many bytes: large enough that a band deflated on its
// own compresses as well as one stream, small enough that many threads get
// one each and the first band is written early.
constexpr std::size_t kSourceBandBytes = 128 * 1024;
constexpr std::size_t kOutputBandBytes = 256 * 1024;
// What one deflate stream holds (window and hash tables at the default
// memory level), beside its input and output.
constexpr std::uint64_t kDeflateStateBytes = 256 * 1024 + 64 * 1024;

int RowsPerBand(int requested, std::size_t target, const PictureFormat &format) {
    return requested > 0 ? std::min(requested, format.height) : RowsForBytes(format, target);
}

int BandCount(int height, int rowsPerBand) {
    return (height + rowsPerBand - 1) / rowsPerBand;
}

std::string SizeText(const PictureFormat &format) {
    return std::to_string(format.width) + "x" + std::to_string(format.height);
}

// The cap bounds the pictures themselves as well as the memory a resize
// holds: a picture too large to hold is too large to make by accident,
// although it streams.
void CheckPicturesFit(const PictureFormat &src, const PictureFormat &dst, std::uint64_t cap) {
    CheckMemoryCap("the decoded " + SizeText(src) + " picture", src.bytes(), cap);
    CheckMemoryCap("the " + SizeText(dst) + " result", dst.bytes(), cap);
}

// Marks band `at` done and moves `below`, the first band not done, past
// every band done from there on.
void MarkDone(std::vector<char> &done, std::size_t at, int &below) {
    done[at] = 1;
    while (static_cast<std::size_t>(below) < done.size() &&
           done[static_cast<std::size_t>(below)] != 0) {
        ++below;
    }
}

// The curve to filter in linear light through, when asked to: the one the
// picture's colour description gives, none for samples already linear.
std::optional<TransferCurve> LinearLight(const ResampleOptions &options,
                                         const PictureMetadata &metadata) {
    if (!options.linear) {
        return std::nullopt;
    }
    TransferCurve curve = LinearisingCurve(metadata);
    if (curve.kind == TransferCurve::Kind::Linear) {
        return std::nullopt;
    }
    return curve;
}

class Pipeline {
public:
    Pipeline(PictureReader &reader, PictureWriter &writer, const ResamplingKernel &kernel,
             const ResampleOptions &options, const PipelineBands &bands);
    void run();

private:
    enum class Job { None, Decode, Horizontal, Vertical, Encode, Write, Stop };
    struct Task {
        Job job = Job::None;
        int band = 0;
    };
    // What one thread keeps between tasks.
    struct Scratch {
        std::vector<float> line;
        std::vector<float> sum;
        std::vector<const float *> window;
    };

    int planInputs();
    std::uint64_t memoryNeeded() const;
    void allocate();
    int sourceBandEnd(int band) const { return std::min(src_.height, (band + 1) * sourceRows_); }
    int outputBandBegin(int band) const { return band * outputRows_; }
    int outputBandEnd(int band) const { return std::min(dst_.height, (band + 1) * outputRows_); }
    std::uint8_t *sourceSlot(int band) {
        return sourceStore_.data() +
               static_cast<std::size_t>(band % sourceSlots_) * sourceRowsBytes();
    }
    std::size_t sourceRowsBytes() const {
        return src_.rowBytes() * static_cast<unsigned>(sourceRows_);
    }
    float *workingRow(int row) {
        return ring_.get() + static_cast<std::size_t>(row % ringRows_) * workingRowFloats_;
    }
    // Where output band `band` is filtered into, and the band as it is then
    // encoded and written.
    std::uint8_t *outputSlotRows(int band) {
        const std::size_t slotBytes = dst_.rowBytes() * static_cast<unsigned>(outputRows_);
        return outputStore_.data() +
               static_cast<std::size_t>(outputSlot_[static_cast<std::size_t>(band)]) * slotBytes;
    }
    RowBand outputBand(int band) {
        return {outputBandBegin(band), outputBandEnd(band) - outputBandBegin(band),
                outputSlotRows(band)};
    }
    // Rows of working data that every output band from the lowest one not
    // yet filtered onwards may still read start here.
    int workingFloor() const {
        return lowestUnfiltered_ < outputBands_
                   ? suffixFirstInput_[static_cast<std::size_t>(lowestUnfiltered_)]
                   : src_.height;
    }
    int workingReady() const { return std::min(src_.height, horizontalDoneBelow_ * sourceRows_); }

    Task pick();
    void execute(const Task &task, Scratch &scratch);
    void filterSourceBand(int band, Scratch &scratch);
    void filterOutputBand(int band, Scratch &scratch);
    void complete(const Task &task);
    void releaseOutput(int band);
    void work();

    PictureReader &reader_;
    PictureWriter &writer_;
    PictureFormat src_;
    PictureFormat dst_;
    unsigned threads_;
    // The samples' curve to linear light, when filtering in linear light.
    std::optional<TransferCurve> linear_;
    WeightTable columns_;
    WeightTable rows_;
    HorizontalResampler horizontal_;
    VerticalResampler vertical_;
    std::size_t workingRowFloats_;

    int sourceRows_;
    int sourceBands_;
    int outputRows_;
    int outputBands_;
    std::vector<int> firstInput_;
    std::vector<int> lastInput_;
    std::vector<int> suffixFirstInput_;

    int sourceSlots_;
    int ringRows_;
    int outputSlots_;
    SampleBuffer<std::uint8_t> sourceStore_;
    std::unique_ptr<float[]> ring_;
    SampleBuffer<std::uint8_t> outputStore_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::exception_ptr failure_;
    int running_ = 0;
    bool decoding_ = false;
    int decoded_ = 0;
    int nextHorizontal_ = 0;
    std::vector<char> horizontalDone_;
    int horizontalDoneBelow_ = 0;
    int nextVertical_ = 0;
    std::vector<char> verticalDone_;
    int lowestUnfiltered_ = 0;
    std::vector<int> outputSlot_;
    std::vector<int> freeOutputSlots_;
    int nextEncode_ = 0;
    std::vector<char> encodeDone_;
    std::vector<std::unique_ptr<EncodedBand>> encoded_;
    bool writing_ = false;
    int written_ = 0;
};

Pipeline::Pipeline(PictureReader &reader, PictureWriter &writer, const ResamplingKernel &kernel,
                   const ResampleOptions &options, const PipelineBands &bands)
    : reader_(reader), writer_(writer), src_(reader.format()), dst_(writer.format()),
      threads_(ResolveThreadCount(options.threads)),
      linear_(LinearLight(options, reader.metadata())),
      columns_(BuildWeightTable(kernel, src_.width, dst_.width, options.memoryCap)),
      rows_(BuildWeightTable(kernel, src_.height, dst_.height, options.memoryCap)),
      horizontal_(src_.channels, src_.bitDepth, columns_, linear_ ? &*linear_ : nullptr),
      vertical_(dst_.channels, dst_.bitDepth, rows_, linear_ ? &*linear_ : nullptr, dst_.width),
      workingRowFloats_(static_cast<std::size_t>(dst_.width) *
                        static_cast<unsigned>(dst_.channels)),
      sourceRows_(RowsPerBand(bands.sourceRows, kSourceBandBytes, src_)),
      sourceBands_(BandCount(src_.height, sourceRows_)),
      outputRows_(RowsPerBand(bands.outputRows, kOutputBandBytes, dst_)),
      outputBands_(BandCount(dst_.height, outputRows_)) {
    if (src_.channels != dst_.channels || src_.bitDepth != dst_.bitDepth) {
        throw InternalError("a resize into a writer of another sample format");
    }
    const int span = planInputs();
    const auto parallel = static_cast<int>(threads_);
    sourceSlots_ = std::min(sourceBands_, parallel + 2);
    // Room for the rows of two output bands and a band of source rows for
    // each thread: the lowest unfinished output band can always get the
    // rows it waits for, and the other threads have rows to work ahead on.
    ringRows_ = std::min(src_.height, 2 * span + (parallel + 2) * sourceRows_);
    outputSlots_ = std::min(outputBands_, parallel + 2);
    CheckMemoryCap("resizing " + SizeText(src_) + " to " + SizeText(dst_), memoryNeeded(),
                   options.memoryCap);
    allocate();
}

int Pipeline::planInputs() {
    int span = 1;
    for (int band = 0; band < outputBands_; ++band) {
        firstInput_.push_back(vertical_.firstInput(outputBandBegin(band), outputBandEnd(band)));
        lastInput_.push_back(vertical_.lastInput(outputBandBegin(band), outputBandEnd(band)));
        span = std::max(span, lastInput_.back() - firstInput_.back() + 1);
    }
    suffixFirstInput_ = firstInput_;
    for (int band = outputBands_ - 1; band > 0; --band) {
        const auto at = static_cast<std::size_t>(band);
        suffixFirstInput_[at - 1] = std::min(suffixFirstInput_[at - 1], suffixFirstInput_[at]);
    }
    return span;
}

void Pipeline::allocate() {
    sourceStore_.resize(sourceRowsBytes() * static_cast<unsigned>(sourceSlots_));
    ring_.reset(new float[static_cast<std::size_t>(ringRows_) * workingRowFloats_]);
    outputStore_.resize(dst_.rowBytes() * static_cast<unsigned>(outputRows_) *
                        static_cast<unsigned>(outputSlots_));
    horizontalDone_.assign(static_cast<std::size_t>(sourceBands_), 0);
    verticalDone_.assign(static_cast<std::size_t>(outputBands_), 0);
    encodeDone_.assign(static_cast<std::size_t>(outputBands_), 0);
    encoded_.resize(static_cast<std::size_t>(outputBands_));
    outputSlot_.assign(static_cast<std::size_t>(outputBands_), -1);
    for (int slot = outputSlots_ - 1; slot >= 0; --slot) {
        freeOutputSlots_.push_back(slot);
    }
}

std::uint64_t Pipeline::memoryNeeded() const {
    const auto threads = static_cast<std::uint64_t>(threads_);
    const std::uint64_t outputBand = dst_.rowBytes() * static_cast<unsigned>(outputRows_);
    const std::uint64_t source = sourceRowsBytes() * static_cast<unsigned>(sourceSlots_);
    const std::uint64_t ring =
        static_cast<std::uint64_t>(ringRows_) * workingRowFloats_ * sizeof(float);
    // Each output slot's samples, and the encoded band that waits to be
    // written (no larger than the band plus deflate's worst-case overhead).
    const std::uint64_t output = static_cast<std::uint64_t>(outputSlots_) * outputBand * 2;
    // Per thread: the decoded line, the sums, and what encoding a band takes
    // (its filtered bytes, deflate's state and output).
    const std::uint64_t line =
        (static_cast<std::uint64_t>(src_.width) + static_cast<unsigned>(columns_.stride)) * 4 *
        sizeof(float);
    const std::uint64_t perThread =
        line + workingRowFloats_ * sizeof(float) + 2 * outputBand + kDeflateStateBytes;
    const std::uint64_t tables = 2 * 65536 * sizeof(float);
    return source + ring + output + threads * perThread + tables + WeightTableBytes(columns_) +
           WeightTableBytes(rows_);
}

Pipeline::Task Pipeline::pick() {
    if (failure_ || written_ == outputBands_) {
        return {Job::Stop, 0};
    }
    // The source is read in order by one thread at a time, into a slot
    // whose previous band has been filtered.
    if (!decoding_ && decoded_ < sourceBands_ &&
        (decoded_ < sourceSlots_ ||
         horizontalDone_[static_cast<std::size_t>(decoded_ - sourceSlots_)] != 0)) {
        decoding_ = true;
        return {Job::Decode, decoded_};
    }
    if (!writing_ && written_ < outputBands_ &&
        encodeDone_[static_cast<std::size_t>(written_)] != 0) {
        writing_ = true;
        return {Job::Write, written_};
    }
    // A band of working rows may overwrite only rows that no unfinished
    // output band reads.
    if (nextHorizontal_ < decoded_ &&
        sourceBandEnd(nextHorizontal_) <= workingFloor() + ringRows_) {
        return {Job::Horizontal, nextHorizontal_++};
    }
    if (nextEncode_ < outputBands_ && verticalDone_[static_cast<std::size_t>(nextEncode_)] != 0 &&
        (nextEncode_ == 0 || verticalDone_[static_cast<std::size_t>(nextEncode_ - 1)] != 0)) {
        return {Job::Encode, nextEncode_++};
    }
    if (nextVertical_ < outputBands_ &&
        lastInput_[static_cast<std::size_t>(nextVertical_)] < workingReady() &&
        !freeOutputSlots_.empty()) {
        outputSlot_[static_cast<std::size_t>(nextVertical_)] = freeOutputSlots_.back();
        freeOutputSlots_.pop_back();
        return {Job::Vertical, nextVertical_++};
    }
    return {};
}

void Pipeline::execute(const Task &task, Scratch &scratch) {
    switch (task.job) {
    case Job::Decode:
        reader_.readRows(sourceSlot(task.band), sourceBandEnd(task.band) - task.band * sourceRows_);
        break;
    case Job::Horizontal:
        filterSourceBand(task.band, scratch);
        break;
    case Job::Vertical:
        filterOutputBand(task.band, scratch);
        break;
    case Job::Encode: {
        const RowBand previous = task.band > 0 ? outputBand(task.band - 1) : RowBand{};
        encoded_[static_cast<std::size_t>(task.band)] =
            writer_.encodeBand(outputBand(task.band), task.band > 0 ? &previous : nullptr);
        break;
    }
    case Job::Write:
        writer_.writeBand(outputBand(task.band),
                          std::move(encoded_[static_cast<std::size_t>(task.band)]));
        break;
    case Job::None:
    case Job::Stop:
        break;
    }
}

void Pipeline::filterSourceBand(int band, Scratch &scratch) {
    const std::uint8_t *row = sourceSlot(band);
    for (int y = band * sourceRows_; y < sourceBandEnd(band); ++y, row += src_.rowBytes()) {
        horizontal_.filterRow(row, workingRow(y), scratch.line);
    }
}

void Pipeline::filterOutputBand(int band, Scratch &scratch) {
    const auto at = static_cast<std::size_t>(band);
    scratch.window.clear();
    for (int r = firstInput_[at]; r <= lastInput_[at]; ++r) {
        scratch.window.push_back(workingRow(r));
    }
    vertical_.filterRows(outputBandBegin(band), outputBandEnd(band), scratch.window.data(),
                         outputSlotRows(band), scratch.sum);
}

// An output band's rows are needed until it is written and the band below
// it (whose encoding reads them) is encoded.
void Pipeline::releaseOutput(int band) {
    if (band < 0 || band >= written_) {
        return;
    }
    const auto at = static_cast<std::size_t>(band);
    if (outputSlot_[at] >= 0 && (band + 1 == outputBands_ || encodeDone_[at + 1] != 0)) {
        freeOutputSlots_.push_back(outputSlot_[at]);
        outputSlot_[at] = -1;
    }
}

void Pipeline::complete(const Task &task) {
    const auto at = static_cast<std::size_t>(task.band);
    switch (task.job) {
    case Job::Decode:
        decoding_ = false;
        ++decoded_;
        break;
    case Job::Horizontal:
        MarkDone(horizontalDone_, at, horizontalDoneBelow_);
        break;
    case Job::Vertical:
        MarkDone(verticalDone_, at, lowestUnfiltered_);
        break;
    case Job::Encode:
        encodeDone_[at] = 1;
        releaseOutput(task.band - 1);
        break;
    case Job::Write:
        writing_ = false;
        ++written_;
        releaseOutput(task.band);
        break;
    case Job::None:
    case Job::Stop:
        break;
    }
}

void Pipeline::work() {
    Scratch scratch{horizontal_.makeScratch(), vertical_.makeScratch(), {}};
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        Task task = pick();
        if (task.job == Job::Stop) {
            break;
        }
        if (task.job == Job::None) {
            if (running_ == 0) {
                // Nothing runs that could make a task ready: the bands and
                // buffers above leave no way forward, a fault of this code.
                failure_ = std::make_exception_ptr(InternalError("the resize pipeline stalled"));
                break;
            }
            changed_.wait(hold);
            continue;
        }
        ++running_;
        hold.unlock();
        try {
            execute(task, scratch);
        } catch (...) {
            hold.lock();
            --running_;
            if (!failure_) {
                failure_ = std::current_exception();
            }
            break;
        }
        hold.lock();
        --running_;
        complete(task);
        changed_.notify_all();
    }
    changed_.notify_all();
}

void Pipeline::run() {
    std::vector<std::thread> pool;
    const auto helpers = std::min<unsigned>(
        threads_ - 1, static_cast<unsigned>(std::max(sourceBands_, outputBands_)));
    pool.reserve(helpers);
    try {
        for (unsigned i = 0; i < helpers; ++i) {
            pool.emplace_back([this] { work(); });
        }
    } catch (...) {
        // Fewer threads than asked for: the pipeline still finishes.
    }
    work();
    for (std::thread &thread : pool) {
        thread.join();
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

} // namespace

void ResizeStream(PictureReader &reader, PictureWriter &writer, const ResamplingKernel &kernel,
                  const ResampleOptions &options, const PipelineBands &bands) {
    const PictureFormat &src = reader.format();
    const PictureFormat &dst = writer.format();
    // Before any weight table is built.
    CheckPicturesFit(src, dst, options.memoryCap);
    Pipeline(reader, writer, kernel, options, bands).run();
    writer.finish(ResizedMetadata(reader.metadata(), src.width, src.height, dst.width, dst.height));
}

} // namespace wfhost
