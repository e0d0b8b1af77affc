/*
 * Turns a stored picture upright while still handing it out as rows from the top. The constructor
 * checks the orientation and the memory and sets the format and metadata that callers see, but
 * reads no pixels. The first readRows with a row to deliver runs turnWhole, which reads the inner
 * picture completely and moves each pixel to the place Turned gives; later reads copy onward from
 * that buffer. A shrinkOnLoad must come before that, since the buffer is laid out for the format
 * of that moment.
 */
#include "upright_reader.h"

#include <cstring>

#include "error.h"
#include "memory_cap.h"
#include "photo_metadata.h"

namespace wfhost {

std::pair<int, int> Turned(int orientation, int x, int y, int width, int height) {
    // Width and height are those of the stored picture. With 4 x 3 and orientation 6, stored (0,
    // 0) lands at (2, 0) and (3, 2) at (0, 3), the corners of a 3 x 4 result.
    switch (orientation) {
    case 2:
        return {width - 1 - x, y}; // mirrored
    case 3:
        return {width - 1 - x, height - 1 - y}; // upside down
    case 4:
        return {x, height - 1 - y}; // mirrored upside down
    case 5:
        return {y, x}; // transposed
    case 6:
        return {height - 1 - y, x}; // stored a quarter turn anticlockwise
    case 7:
        return {height - 1 - y, width - 1 - x}; // transversed
    case 8:
        return {y, width - 1 - x}; // stored a quarter turn clockwise
    default:
        return {x, y};
    }
}

bool Transposes(int orientation) {
    return orientation >= 5;
}

UprightReader::UprightReader(PictureReader &inner, int orientation, std::uint64_t memoryCap,
                             const std::string &context)
    : inner_(inner), orientation_(orientation) {
    // Orientation 1 is refused as well, as Turned would leave each pixel where it is.
    if (orientation < 2 || orientation > 8) {
        throw InternalError("turning a picture from orientation " + std::to_string(orientation));
    }
    const PictureFormat &stored = inner.format();
    // Twice the stored size, because turnWhole holds the stored and the turned picture at the same
    // time.
    CheckMemoryCap(context + "turning the " + std::to_string(stored.width) + "x" +
                       std::to_string(stored.height) + " picture upright",
                   2 * stored.bytes(), memoryCap);
    format_ = stored;
    if (Transposes(orientation)) {
        std::swap(format_.width, format_.height);
    }
    metadata_ = turnedMetadata(inner.metadata());
    notes_ = inner.notes();
}

void UprightReader::shrinkOnLoad(int minWidth, int minHeight) {
    if (nextRow_ > 0 || turned_.sampleCount() > 0) {
        throw InternalError("a picture shrunk on load after its first row");
    }
    // Callers ask in upright axes, the inner reader answers in stored ones: for orientation 6 a
    // minimum of 300 x 400 is passed on as 400 x 300, and the resulting format is swapped back.
    if (Transposes(orientation_)) {
        std::swap(minWidth, minHeight);
    }
    inner_.shrinkOnLoad(minWidth, minHeight);
    format_ = inner_.format();
    if (Transposes(orientation_)) {
        std::swap(format_.width, format_.height);
    }
}

PictureMetadata UprightReader::turnedMetadata(const PictureMetadata &stored) const {
    PictureMetadata turned = stored;
    turned.exif = UprightExif(stored.exif, orientation_);
    // A stored density of 300 by 150 becomes 150 by 300 when the axes trade places; orientations 2
    // to 4 keep it.
    if (turned.density && Transposes(orientation_)) {
        std::swap(turned.density->x, turned.density->y);
    }
    return turned;
}

void UprightReader::turnWhole() {
    const PictureFormat &from = inner_.format();
    // Local, so the stored picture is freed on return and only the turned one stays for readRows.
    Image stored = AllocatedImage(from);
    auto *samples = static_cast<std::uint8_t *>(stored.data());
    inner_.readRows(samples, from.height);
    turned_ = AllocatedImage(format_);
    auto *out = static_cast<std::uint8_t *>(turned_.data());
    const std::size_t pixel =
        static_cast<std::size_t>(from.channels) * static_cast<std::size_t>(from.bitDepth / 8);
    const std::size_t storedRow = from.rowBytes();
    const std::size_t turnedRow = format_.rowBytes();
    for (int y = 0; y < from.height; ++y) {
        for (int x = 0; x < from.width; ++x) {
            // The mapping is one to one, so each pixel of the turned picture is written exactly
            // once; copying whole pixels keeps channels and 16-bit samples intact.
            const auto [tx, ty] = Turned(orientation_, x, y, from.width, from.height);
            std::memcpy(out + static_cast<std::size_t>(ty) * turnedRow +
                            static_cast<std::size_t>(tx) * pixel,
                        samples + static_cast<std::size_t>(y) * storedRow +
                            static_cast<std::size_t>(x) * pixel,
                        pixel);
        }
    }
    // Text that followed the stored pixels is known now.
    metadata_ = turnedMetadata(inner_.metadata());
}

void UprightReader::readRows(std::uint8_t *rows, int count) {
    if (count < 0 || nextRow_ + count > format_.height) {
        throw InternalError("read past the last row of a turned picture");
    }
    // A read of one or more rows moves nextRow_ past 0, so the picture is turned only once.
    if (nextRow_ == 0 && count > 0) {
        turnWhole();
    }
    const std::size_t rowBytes = format_.rowBytes();
    std::memcpy(rows,
                static_cast<const std::uint8_t *>(turned_.data()) +
                    static_cast<std::size_t>(nextRow_) * rowBytes,
                static_cast<std::size_t>(count) * rowBytes);
    nextRow_ += count;
}

} // namespace wfhost
