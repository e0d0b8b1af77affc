/*
 * Cuts rectangles out of pictures and computes a rectangle of a resize from just the source pixels
 * it needs. ResizeRegion() builds the weight tables of the whole resize, and Slice() reduces them
 * to the region's outputs and reports where their source range starts. Crop() then takes that
 * source rectangle, and the horizontal and vertical passes run on it with the reduced tables. The
 * tables and the cropped part must share one origin, which is why Slice() returns the offset.
 */
#include "image_region.h"

#include <algorithm>
#include <cstring>

#include "error.h"
#include "weight_table.h"

namespace wfhost {
namespace {

bool Inside(const Region &region, int width, int height) {
    // Subtracting on the right avoids overflow in x + width. A region larger than the picture
    // makes the right side negative, which x >= 0 then fails.
    return region.x >= 0 && region.y >= 0 && region.width >= 1 && region.height >= 1 &&
           region.x <= width - region.width && region.y <= height - region.height;
}

// The outputs [first, first + count) of `table`, reading source positions
// from the first that any of them reads: the same rows of weights with
// their source indices moved. `offset` is where the new source starts.
WeightTable Slice(const WeightTable &table, int first, int count, int &offset) {
    int begin = table.first[static_cast<std::size_t>(first)];
    int end = begin;
    // Takes the extremes over all outputs, assuming no order among them. Outputs starting at 10
    // and 12 with 4 weights each give begin 10 and end 16: a source of 6 whose local starts are 0
    // and 2.
    for (int i = first; i < first + count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        begin = std::min(begin, table.first[at]);
        end = std::max(end, table.first[at] + table.count[at]);
    }
    WeightTable slice;
    // At least 1, because Crop() refuses an empty rectangle.
    slice.srcSize = std::max(end - begin, 1);
    slice.dstSize = count;
    slice.stride = table.stride;
    const auto stride = static_cast<std::size_t>(table.stride);
    const auto from = static_cast<std::size_t>(first);
    const auto to = from + static_cast<std::size_t>(count);
    for (std::size_t i = from; i < to; ++i) {
        slice.first.push_back(table.first[i] - begin);
        slice.count.push_back(table.count[i]);
        slice.rawSum.push_back(table.rawSum[i]);
    }
    // Output i owns the `stride` weights from i * stride, so keeping the stride lets whole rows be
    // copied unchanged.
    slice.weights.assign(table.weights.begin() + static_cast<long>(from * stride),
                         table.weights.begin() + static_cast<long>(to * stride));
    slice.weights32.assign(table.weights32.begin() + static_cast<long>(from * stride),
                           table.weights32.begin() + static_cast<long>(to * stride));
    offset = begin;
    return slice;
}

} // namespace

Image Crop(const Image &image, const Region &region) {
    if (!Inside(region, image.width, image.height)) {
        throw InternalError("crop rectangle lies outside the picture");
    }
    Image crop;
    crop.width = region.width;
    crop.height = region.height;
    crop.channels = image.channels;
    crop.bitDepth = image.bitDepth;
    crop.allocate();
    // Bytes per pixel, so one copy loop serves every sample size: 3 channels at 16 bits make 6.
    const std::size_t pixel =
        static_cast<std::size_t>(image.channels) * static_cast<unsigned>(image.bitDepth / 8);
    const std::size_t sourceRow = pixel * static_cast<unsigned>(image.width);
    const std::size_t cropRow = pixel * static_cast<unsigned>(region.width);
    const auto *from = static_cast<const std::uint8_t *>(image.data());
    auto *to = static_cast<std::uint8_t *>(crop.data());
    for (int row = 0; row < region.height; ++row) {
        std::memcpy(to + static_cast<std::size_t>(row) * cropRow,
                    from + static_cast<std::size_t>(region.y + row) * sourceRow +
                        static_cast<std::size_t>(region.x) * pixel,
                    cropRow);
    }
    return crop;
}

Image ResizeRegion(const Image &src, int width, int height, const Region &region,
                   const ResamplingKernel &kernel, const ResampleOptions &options) {
    if (!Inside(region, width, height)) {
        throw InternalError("region lies outside the resized picture");
    }
    // Built for the full sizes, not the region's, since the scale and each output's position
    // decide its weights.
    const WeightTable columns = BuildWeightTable(kernel, src.width, width, options.memoryCap);
    const WeightTable rows = BuildWeightTable(kernel, src.height, height, options.memoryCap);
    Region read;
    // Slice() fills in read.x and read.y. The width and height follow from the slices, and all
    // four must be set before Crop().
    const WeightTable sliceColumns = Slice(columns, region.x, region.width, read.x);
    const WeightTable sliceRows = Slice(rows, region.y, region.height, read.y);
    read.width = sliceColumns.srcSize;
    read.height = sliceRows.srcSize;
    const Image part = Crop(src, read);
    // Counts the cropped source and the region, not the full pictures, and comes before the passes
    // run.
    CheckMemoryCap(
        "resizing part of " + std::to_string(src.width) + "x" + std::to_string(src.height),
        ResizeBytes(part, region.width, region.height, kernel, options), options.memoryCap);
    // The horizontal pass leaves read.height rows, which is the source size that sliceRows
    // expects.
    return VerticalPass(HorizontalPass(part, sliceColumns, options), sliceRows, src.bitDepth,
                        options);
}

} // namespace wfhost
