// Parts of pictures: a rectangle cut out as it is, and a rectangle of a
// resize made without resizing the rest. The second is what lets the demo
// show crops of a large photo reduced with every kernel at every parameter
// for the cost of the crops alone.
#ifndef WFHOST_IMAGE_REGION_H
#define WFHOST_IMAGE_REGION_H

#include "image.h"
#include "resample.h"
#include "resampling_kernel.h"

namespace wfhost {

// A rectangle of pixels: [x, x + width) x [y, y + height).
struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The pixels of `image` in `region`. Throws InternalError when the region
// does not lie inside the picture.
Image Crop(const Image &image, const Region &region);

// The pixels in `region` of Resize(src, width, height, kernel, options),
// sample for sample: the same weights, the same passes, applied only to the
// source pixels the region reads. Throws as Resize does, and InternalError
// when the region does not lie inside width x height.
Image ResizeRegion(const Image &src, int width, int height, const Region &region,
                   const ResamplingKernel &kernel, const ResampleOptions &options);

} // namespace wfhost

#endif
