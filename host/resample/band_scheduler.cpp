#include "band_scheduler.h"

#include <algorithm>

#include "error.h"

namespace wfhost {
namespace {

std::size_t At(int band) {
    return static_cast<std::size_t>(band);
}

// Marks band `band` done and moves `below`, the first band not done, past
// every band done from there on.
void MarkDone(std::vector<char> &done, int band, int &below) {
    done[At(band)] = 1;
    while (At(below) < done.size() && done[At(below)] != 0) {
        ++below;
    }
}

} // namespace

BandScheduler::BandScheduler(const ResizePlan &plan)
    : plan_(plan), horizontalDone_(At(plan.sourceBands), 0), verticalDone_(At(plan.outputBands), 0),
      outputSlot_(At(plan.outputBands), -1), encodeDone_(At(plan.outputBands), 0) {
    for (int slot = plan.outputSlots - 1; slot >= 0; --slot) {
        freeOutputSlots_.push_back(slot);
    }
}

int BandScheduler::workingFloor() const {
    return lowestUnfiltered_ < plan_.outputBands ? plan_.inputFloor[At(lowestUnfiltered_)]
                                                 : plan_.source.height;
}

int BandScheduler::workingReady() const {
    return std::min(plan_.source.height, horizontalDoneBelow_ * plan_.sourceRows);
}

// The source is read in order by one thread at a time, into a slot whose
// previous band has been filtered.
bool BandScheduler::canDecode() const {
    return !decoding_ && decoded_ < plan_.sourceBands &&
           (decoded_ < plan_.sourceSlots || horizontalDone_[At(decoded_ - plan_.sourceSlots)] != 0);
}

bool BandScheduler::canWrite() const {
    return !writing_ && written_ < plan_.outputBands && encodeDone_[At(written_)] != 0;
}

// A band of working rows may overwrite only rows that no unfinished output
// band reads.
bool BandScheduler::canFilterAcross() const {
    return nextHorizontal_ < decoded_ &&
           plan_.sourceEnd(nextHorizontal_) <= workingFloor() + plan_.ringRows;
}

// A band's encoding reads the band above it, so that one must be filtered.
bool BandScheduler::canEncode() const {
    return nextEncode_ < plan_.outputBands && verticalDone_[At(nextEncode_)] != 0 &&
           (nextEncode_ == 0 || verticalDone_[At(nextEncode_ - 1)] != 0);
}

bool BandScheduler::canFilterDown() const {
    return nextVertical_ < plan_.outputBands &&
           plan_.lastInput[At(nextVertical_)] < workingReady() && !freeOutputSlots_.empty();
}

bool BandScheduler::ready() const {
    return canDecode() || canWrite() || canFilterAcross() || canEncode() || canFilterDown();
}

BandScheduler::Task BandScheduler::claim() {
    if (canDecode()) {
        decoding_ = true;
        return {Job::Decode, decoded_};
    }
    if (canWrite()) {
        writing_ = true;
        return {Job::Write, written_};
    }
    if (canFilterAcross()) {
        return {Job::Horizontal, nextHorizontal_++};
    }
    if (canEncode()) {
        return {Job::Encode, nextEncode_++};
    }
    if (canFilterDown()) {
        outputSlot_[At(nextVertical_)] = freeOutputSlots_.back();
        freeOutputSlots_.pop_back();
        return {Job::Vertical, nextVertical_++};
    }
    return {};
}

// An output band's rows are needed until it is written and the band below
// it (whose encoding reads them) is encoded.
void BandScheduler::releaseOutput(int band) {
    if (band < 0 || band >= written_) {
        return;
    }
    if (outputSlot_[At(band)] >= 0 &&
        (band + 1 == plan_.outputBands || encodeDone_[At(band + 1)] != 0)) {
        freeOutputSlots_.push_back(outputSlot_[At(band)]);
        outputSlot_[At(band)] = -1;
    }
}

void BandScheduler::complete(const Task &task) {
    switch (task.job) {
    case Job::Decode:
        decoding_ = false;
        ++decoded_;
        break;
    case Job::Horizontal:
        MarkDone(horizontalDone_, task.band, horizontalDoneBelow_);
        break;
    case Job::Vertical:
        MarkDone(verticalDone_, task.band, lowestUnfiltered_);
        break;
    case Job::Encode:
        encodeDone_[At(task.band)] = 1;
        releaseOutput(task.band - 1);
        break;
    case Job::Write:
        writing_ = false;
        ++written_;
        releaseOutput(task.band);
        break;
    case Job::None:
        throw InternalError("a resize task without a job was completed");
    }
}

} // namespace wfhost
