#include "resize_pipeline.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "band_scheduler.h"
#include "error.h"
#include "memory_cap.h"
#include "parallel.h"
#include "weight_table.h"

namespace wfhost {
namespace {

std::string SizeText(const PictureFormat &format) {
    return std::to_string(format.width) + "x" + std::to_string(format.height);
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

// The memory a plan holds: the source slots, the ring of working rows and
// the output slots.
class BandBuffers {
public:
    explicit BandBuffers(const ResizePlan &plan)
        : plan_(plan), source_(plan.sourceSlotBytes() * static_cast<unsigned>(plan.sourceSlots)),
          ring_(new float[static_cast<std::size_t>(plan.ringRows) * plan.workingRowFloats()]),
          output_(plan.outputSlotBytes() * static_cast<unsigned>(plan.outputSlots)) {}

    // Where source band `band` is decoded to and filtered from.
    std::uint8_t *sourceBand(int band) {
        return source_.data() +
               static_cast<std::size_t>(band % plan_.sourceSlots) * plan_.sourceSlotBytes();
    }
    float *workingRow(int row) {
        return ring_.get() +
               static_cast<std::size_t>(row % plan_.ringRows) * plan_.workingRowFloats();
    }
    std::uint8_t *outputSlot(int slot) {
        return output_.data() + static_cast<std::size_t>(slot) * plan_.outputSlotBytes();
    }

private:
    const ResizePlan &plan_;
    SampleBuffer<std::uint8_t> source_;
    std::unique_ptr<float[]> ring_;
    SampleBuffer<std::uint8_t> output_;
};

// The threads of a streaming resize: each takes the next ready task from
// the scheduler, runs it, and reports it done, until every band is written
// or a task fails. A thread that claims a task while another is ready
// wakes an idle thread for it, or recruits one from the pool when none is
// idle, so threads join only while there is work for them.
class Pipeline {
public:
    Pipeline(PictureReader &reader, PictureWriter &writer, const ResamplingKernel &kernel,
             const ResampleOptions &options, const PipelineBands &bands);
    void run();

private:
    using Task = BandScheduler::Task;
    using Job = BandScheduler::Job;
    // What one thread keeps between tasks.
    struct Scratch {
        std::vector<float> line;
        std::vector<float> sums;
        std::vector<const float *> window;
        std::vector<float *> working;
    };

    void work();
    // Wakes or recruits a thread for a task that is ready; holds lock_.
    void callHelp();
    void execute(const Task &task, Scratch &scratch);
    void filterAcross(int band, Scratch &scratch);
    void filterDown(int band, Scratch &scratch);
    RowBand outputBand(int band) {
        return {plan_.outputBegin(band), plan_.outputEnd(band) - plan_.outputBegin(band),
                buffers_.outputSlot(scheduler_.outputSlot(band))};
    }

    PictureReader &reader_;
    PictureWriter &writer_;
    // The samples' curve to linear light, when filtering in linear light.
    std::optional<TransferCurve> linear_;
    WeightTable columns_;
    WeightTable rows_;
    HorizontalResampler horizontal_;
    VerticalResampler vertical_;
    ResizePlan plan_;
    BandBuffers buffers_;
    BandScheduler scheduler_;
    // Each band's encoding, from its Encode task to its Write task; the
    // scheduler orders the two, so the slot needs no lock of its own.
    std::vector<std::unique_ptr<EncodedBand>> encoded_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::exception_ptr failure_;
    Crew *crew_ = nullptr;
    int running_ = 0;         // threads running a task
    int idle_ = 0;            // threads waiting for one
    bool recruiting_ = false; // a helper asked for has not started yet
    bool crewFull_ = false;   // no more helpers to be had
};

// The plan is checked against the cap before any of its buffers exist.
const ResizePlan &CheckedPlan(const ResizePlan &plan, std::uint64_t cap) {
    CheckMemoryCap("resizing " + SizeText(plan.source) + " to " + SizeText(plan.result), plan.bytes,
                   cap);
    return plan;
}

Pipeline::Pipeline(PictureReader &reader, PictureWriter &writer, const ResamplingKernel &kernel,
                   const ResampleOptions &options, const PipelineBands &bands)
    : reader_(reader), writer_(writer), linear_(LinearLight(options, reader.metadata())),
      columns_(BuildWeightTable(kernel, reader.format().width, writer.format().width,
                                options.memoryCap)),
      rows_(BuildWeightTable(kernel, reader.format().height, writer.format().height,
                             options.memoryCap)),
      horizontal_(reader.format().channels, reader.format().bitDepth, columns_,
                  linear_ ? &*linear_ : nullptr, options.simdPath),
      vertical_(writer.format().channels, writer.format().bitDepth, rows_,
                linear_ ? &*linear_ : nullptr, writer.format().width, options.simdPath),
      plan_(CheckedPlan(PlanResize(reader.format(), writer, columns_, rows_, linear_.has_value(),
                                   options.threads, bands),
                        options.memoryCap)),
      buffers_(plan_), scheduler_(plan_), encoded_(static_cast<std::size_t>(plan_.outputBands)) {}

void Pipeline::execute(const Task &task, Scratch &scratch) {
    switch (task.job) {
    case Job::Decode:
        reader_.readRows(buffers_.sourceBand(task.band),
                         plan_.sourceEnd(task.band) - plan_.sourceBegin(task.band));
        break;
    case Job::Horizontal:
        filterAcross(task.band, scratch);
        break;
    case Job::Vertical:
        filterDown(task.band, scratch);
        break;
    case Job::Encode: {
        const RowBand band = outputBand(task.band);
        const RowBand previous = task.band > 0 ? outputBand(task.band - 1) : RowBand{};
        encoded_[static_cast<std::size_t>(task.band)] =
            writer_.encodeBand(band, task.band > 0 ? &previous : nullptr);
        break;
    }
    case Job::Write:
        writer_.writeBand(outputBand(task.band),
                          std::move(encoded_[static_cast<std::size_t>(task.band)]));
        break;
    case Job::None:
        break;
    }
}

void Pipeline::filterAcross(int band, Scratch &scratch) {
    scratch.working.clear();
    for (int y = plan_.sourceBegin(band); y < plan_.sourceEnd(band); ++y) {
        scratch.working.push_back(buffers_.workingRow(y));
    }
    horizontal_.filterRows(buffers_.sourceBand(band), plan_.source.rowBytes(),
                           static_cast<int>(scratch.working.size()), scratch.working.data(),
                           scratch.line);
}

void Pipeline::filterDown(int band, Scratch &scratch) {
    const auto at = static_cast<std::size_t>(band);
    scratch.window.clear();
    for (int r = plan_.firstInput[at]; r <= plan_.lastInput[at]; ++r) {
        scratch.window.push_back(buffers_.workingRow(r));
    }
    vertical_.filterRows(plan_.outputBegin(band), plan_.outputEnd(band), scratch.window.data(),
                         buffers_.outputSlot(scheduler_.outputSlot(band)), scratch.sums);
}

void Pipeline::callHelp() {
    if (idle_ > 0) {
        changed_.notify_one();
    } else if (!recruiting_ && !crewFull_) {
        recruiting_ = crew_->recruit();
        crewFull_ = !recruiting_;
    }
}

void Pipeline::work() {
    Scratch scratch{horizontal_.makeScratch(), vertical_.makeScratch(), {}, {}};
    scratch.window.reserve(static_cast<std::size_t>(plan_.span));
    scratch.working.reserve(static_cast<std::size_t>(plan_.sourceRows));
    std::unique_lock<std::mutex> hold(lock_);
    recruiting_ = false;
    while (!failure_ && !scheduler_.finished()) {
        const Task task = scheduler_.claim();
        if (task.job == Job::None) {
            if (running_ == 0) {
                // Nothing runs that could make a task ready: the plan's
                // buffers leave no way forward, a fault of this code.
                failure_ = std::make_exception_ptr(InternalError("the resize pipeline stalled"));
                break;
            }
            ++idle_;
            changed_.wait(hold);
            --idle_;
            continue;
        }
        if (scheduler_.ready()) {
            callHelp();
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
        scheduler_.complete(task);
    }
    // Finished or failed: the idle threads leave too.
    changed_.notify_all();
}

void Pipeline::run() {
    Crew crew(plan_.threads, [this] { work(); });
    crew_ = &crew;
    crew.run();
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

} // namespace

void ResizeStream(PictureReader &reader, PictureWriter &writer, const ResamplingKernel &kernel,
                  const ResampleOptions &options, const PipelineBands &bands) {
    const PictureFormat &src = reader.format();
    const PictureFormat &dst = writer.format();
    // Before any weight table is built. The source is not held to this:
    // it streams, and a large source is what a thumbnail is made from.
    CheckMemoryCap("the " + SizeText(dst) + " result", dst.bytes(), options.memoryCap);
    Pipeline(reader, writer, kernel, options, bands).run();
    writer.finish(ResizedMetadata(reader.metadata(), src.width, src.height, dst.width, dst.height));
}

} // namespace wfhost
