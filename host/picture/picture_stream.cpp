/*
 * Moves pictures between whole images in memory and the readers and writers that work in rows.
 * ReadWholePicture fills a newly allocated image from a reader; WriteWholePicture cuts an image
 * into bands, encodes and writes them one by one, then finishes the file. ForwardingReader passes
 * on the rows of an inner reader, which forwardTo must set first, and counts them to know when the
 * final metadata can be fetched.
 */
#include "picture_stream.h"

#include <algorithm>

#include "error.h"
#include "memory_cap.h"

namespace wfhost {
namespace {

// The bytes of a band when a whole picture is written: enough that each
// band compresses well on its own.
constexpr std::size_t kWholePictureBandBytes = 256 * 1024;

} // namespace

PictureFormat FormatOf(const Image &image) {
    return {image.width, image.height, image.channels, image.bitDepth};
}

int RowsForBytes(const PictureFormat &format, std::size_t targetBytes) {
    // The max avoids dividing by zero when a row has no bytes. An 8-bit RGB row 1000 pixels wide
    // takes 3000 bytes, so a target of 262144 gives 87 rows. The height must be at least 1,
    // because clamp needs its bounds in order.
    const std::size_t rows = targetBytes / std::max<std::size_t>(format.rowBytes(), 1);
    return static_cast<int>(std::clamp<std::size_t>(rows, 1, static_cast<unsigned>(format.height)));
}

Image AllocatedImage(const PictureFormat &format) {
    Image image;
    image.width = format.width;
    image.height = format.height;
    image.channels = format.channels;
    image.bitDepth = format.bitDepth;
    image.allocate();
    return image;
}

void PictureReader::shrinkOnLoad(int, int) {}

void ForwardingReader::shrinkOnLoad(int minWidth, int minHeight) {
    if (inner_ == nullptr || rowsRead_ > 0) {
        throw InternalError("a picture shrunk on load after its first row");
    }
    inner_->shrinkOnLoad(minWidth, minHeight);
    // The inner reader may now be smaller; readRows compares its count with this height to
    // recognise the last row.
    format_ = inner_->format();
}

void ForwardingReader::forwardTo(PictureReader &inner) {
    // Only the address is kept, so the inner reader must stay alive as long as rows are read
    // through this one.
    inner_ = &inner;
    format_ = inner.format();
    metadata_ = inner.metadata();
    notes_ = inner.notes();
}

void ForwardingReader::readRows(std::uint8_t *rows, int count) {
    if (inner_ == nullptr) {
        throw InternalError("rows read from a reader that forwards to none");
    }
    inner_->readRows(rows, count);
    rowsRead_ += count;
    if (rowsRead_ == format_.height) {
        metadata_ = inner_->metadata();
        notes_ = inner_->notes();
    }
}

Image ReadWholePicture(PictureReader &reader, std::uint64_t memoryCap, const std::string &context) {
    const PictureFormat &format = reader.format();
    // Checked before the allocation, so a picture over the cap is refused before its memory is
    // taken.
    CheckMemoryCap(context + "the decoded " + std::to_string(format.width) + "x" +
                       std::to_string(format.height) + " picture",
                   format.bytes(), memoryCap);
    Image image = AllocatedImage(format);
    reader.readRows(static_cast<std::uint8_t *>(image.data()), format.height);
    return image;
}

void WriteWholePicture(PictureWriter &writer, const Image &image, const PictureMetadata &metadata) {
    const PictureFormat &format = writer.format();
    // The row offsets below come from the writer's format, so a differing image would be read at
    // the wrong places.
    if (format != FormatOf(image)) {
        throw InternalError("a picture handed to a writer of another format");
    }
    const auto *samples = static_cast<const std::uint8_t *>(image.data());
    const int bandRows = RowsForBytes(format, kWholePictureBandBytes);
    // Declared outside the loop because encodeBand gets its address on the next round; its rows
    // point into the image, which outlives the loop.
    RowBand previous;
    for (int first = 0; first < format.height; first += bandRows) {
        RowBand band;
        band.first = first;
        // The last band takes what is left: 200 rows in bands of 87 become 87, 87 and 26.
        band.count = std::min(bandRows, format.height - first);
        band.rows = samples + static_cast<std::size_t>(first) * format.rowBytes();
        writer.writeBand(band, writer.encodeBand(band, first > 0 ? &previous : nullptr));
        previous = band;
    }
    writer.finish(metadata);
}

} // namespace wfhost
