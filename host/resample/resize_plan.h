// How a streaming resize cuts its work, and what it holds while it runs.
// Source rows come in bands: each is decoded into a source slot and then
// filtered across into the ring of working rows. Output rows go out in
// bands: each is filtered down from the working rows it reads into an
// output slot, encoded and written. The plan says how many rows a band
// has, which working rows each output band reads, and how many bands of
// each kind may be held at once; its byte count is the one account of the
// memory a streaming resize takes, which both the check against the cap
// and the buffers the pipeline allocates come from.
#ifndef WFHOST_RESIZE_PLAN_H
#define WFHOST_RESIZE_PLAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture_stream.h"
#include "resample.h"
#include "weight_table.h"

namespace wfhost {

// How the pipeline cuts the work; the defaults suit the machine, tests
// choose small bands to reach the edge cases.
struct PipelineBands {
    int sourceRows = 0; // rows per decoded band; 0: by size
    int outputRows = 0; // rows per output band; 0: by size
};

struct ResizePlan {
    PictureFormat source;
    PictureFormat result;
    unsigned threads = 1; // the most threads that work on it at once

    int sourceRows = 1; // rows per source band (the last may have fewer)
    int sourceBands = 0;
    int outputRows = 1; // rows per output band (the last may have fewer)
    int outputBands = 0;
    // Output band b reads working rows firstInput[b] to lastInput[b];
    // inputFloor[b] is the lowest row that bands b onwards read.
    std::vector<int> firstInput;
    std::vector<int> lastInput;
    std::vector<int> inputFloor;
    int span = 1; // the most working rows that one output band reads

    int sourceSlots = 0; // source bands held at once
    int ringRows = 0;    // working rows held at once
    // Output bands held at once: from the vertical pass until the band is
    // written and the band below it, whose encoding reads it, is encoded.
    int outputSlots = 0;

    // Everything the resize holds at its peak, beside the reader's and the
    // writer's own state: the slots and the ring, the weight and sample
    // tables, each thread's scratch, the encoder's memory for each band it
    // encodes or keeps, and the bookkeeping of the bands.
    std::uint64_t bytes = 0;

    int sourceBegin(int band) const { return band * sourceRows; }
    int sourceEnd(int band) const { return std::min(source.height, (band + 1) * sourceRows); }
    int outputBegin(int band) const { return band * outputRows; }
    int outputEnd(int band) const { return std::min(result.height, (band + 1) * outputRows); }
    std::size_t sourceSlotBytes() const {
        return source.rowBytes() * static_cast<unsigned>(sourceRows);
    }
    std::size_t outputSlotBytes() const {
        return result.rowBytes() * static_cast<unsigned>(outputRows);
    }
    // Floats in one working row: the result's width in the source's
    // channels, premultiplied.
    std::size_t workingRowFloats() const {
        return static_cast<std::size_t>(result.width) * static_cast<unsigned>(result.channels);
    }
};

// The plan for resizing pictures of `source` format to `writer`'s (same
// channels and depth) with these weight tables, filtering in linear light
// or not, on at most `threads` threads (0: one per available core).
ResizePlan PlanResize(const PictureFormat &source, const PictureWriter &writer,
                      const WeightTable &columns, const WeightTable &rows, bool linear,
                      unsigned threads, const PipelineBands &bands = {});

} // namespace wfhost

#endif
