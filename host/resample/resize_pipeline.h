// A resize that streams: rows are decoded as the reader delivers them, the
// horizontal pass filters bands of them as they arrive, and each band of
// output rows is filtered vertically, encoded and written as soon as the
// rows it reads are ready, on the calling thread and as many helpers from
// the thread pool as the work keeps busy. Neither picture is ever held
// whole: the working rows live in a ring that holds what the unfinished
// output bands still read (resize_plan.h). The samples are exactly those
// of Resize on the whole picture.
#ifndef WFHOST_RESIZE_PIPELINE_H
#define WFHOST_RESIZE_PIPELINE_H

#include "picture_stream.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "resize_plan.h"

namespace wfhost {

// Resizes the picture `reader` delivers to the size of `writer`'s format
// (which has the reader's channels and depth) and finishes the writer with
// the reader's metadata, resized. With options.linear, sRGB samples are
// filtered in linear light (samples the metadata marks as linear already
// are filtered as they are). Throws Error, leaving the writer unfinished,
// when reading or writing fails, when the result is too large to hold
// whole under options.memoryCap (although it streams, a picture that large
// is almost always asked for by mistake), or when the plan's memory would
// exceed the cap.
void ResizeStream(PictureReader &reader, PictureWriter &writer, const ResamplingKernel &kernel,
                  const ResampleOptions &options, const PipelineBands &bands = {});

} // namespace wfhost

#endif
