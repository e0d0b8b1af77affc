// The order of a streaming resize's work, with no pixels in it: which band
// may be decoded, filtered, encoded or written next, given what is done and
// what the plan's buffers can hold. The pipeline asks for a task and
// reports it done under its lock, and runs the task itself outside it.
//
// A band goes through these steps, each a task:
//   source band b:  Decode (in order, one at a time, into a free source
//                   slot) -> Horizontal (into the ring of working rows)
//   output band b:  Vertical (once the working rows it reads are there, into
//                   a free output slot) -> Encode (once the band above is
//                   filtered too) -> Write (in order, one at a time)
// A source slot is free once its band has been filtered across; working
// rows may be overwritten once no unfinished output band reads them; an
// output slot is free once its band is written and the band below it is
// encoded.
#ifndef WFHOST_BAND_SCHEDULER_H
#define WFHOST_BAND_SCHEDULER_H

#include <vector>

#include "resize_plan.h"

namespace wfhost {

class BandScheduler {
public:
    enum class Job { None, Decode, Horizontal, Vertical, Encode, Write };
    struct Task {
        Job job = Job::None;
        int band = 0;
    };

    explicit BandScheduler(const ResizePlan &plan);

    // Whether claim() would return a task now.
    bool ready() const;
    // Takes the most urgent task that is ready (the serial steps first:
    // decoding, then writing), or Job::None when none is.
    Task claim();
    void complete(const Task &task);
    // Every band written.
    bool finished() const { return written_ == plan_.outputBands; }

    // The output slot that band `band` is filtered into, from its Vertical
    // task until the slot is free again.
    int outputSlot(int band) const { return outputSlot_[static_cast<std::size_t>(band)]; }

private:
    bool canDecode() const;
    bool canWrite() const;
    bool canFilterAcross() const;
    bool canEncode() const;
    bool canFilterDown() const;
    // The lowest working row that an unfinished output band may read.
    int workingFloor() const;
    // Working rows below this are filtered (all bands up to it are).
    int workingReady() const;
    void releaseOutput(int band);

    const ResizePlan &plan_;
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
    bool writing_ = false;
    int written_ = 0;
};

} // namespace wfhost

#endif
