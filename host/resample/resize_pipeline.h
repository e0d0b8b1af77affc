// A resize that streams: rows are decoded as the reader delivers them, the
// horizontal pass filters bands of them as they arrive, and each band of
// output rows is filtered vertically, encoded and written as soon as the
// rows it reads are ready, all on a pool of threads. Neither picture is
// ever held whole: the working rows live in a ring that holds what the
// unfinished output bands still read. The samples are exactly those of
// Resize on the whole picture.
#ifndef WFHOST_RESIZE_PIPELINE_H
#define WFHOST_RESIZE_PIPELINE_H

#include <cstdint>

#include "picture_stream.h"
#include "resample.h"
#include "resampling_kernel.h"

namespace wfhost {

// How the pipeline cuts the work; the defaults suit the machine, tests
// choose small bands to reach the edge cases.
struct PipelineBands {
    int sourceRows = 0; // rows per decoded band; 0: by size
    int outputRows = 0; // rows per output band; 0: by size
};

// Resizes the picture `reader` delivers to the size of `writer`'s format
// (which has the reader's channels and depth) and finishes the writer with
// the reader's metadata, resized. With options.linear, sRGB samples are
// filtered in linear light (samples the metadata marks as linear already
// are filtered as they are). Throws Error, leaving the writer unfinished,
// when reading or writing fails or the work would exceed options.memoryCap.
void ResizeStream(PictureReader &reader, PictureWriter &writer, const ResamplingKernel &kernel,
                  const ResampleOptions &options, const PipelineBands &bands = {});

} // namespace wfhost

#endif
