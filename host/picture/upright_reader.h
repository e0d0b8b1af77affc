// Pictures turned upright as their EXIF orientation says, whatever format
// they come in: a reader that takes another reader's picture whole and
// hands it out turned, with its metadata describing the turned picture.
#ifndef WFHOST_UPRIGHT_READER_H
#define WFHOST_UPRIGHT_READER_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "image.h"
#include "picture_stream.h"

namespace wfhost {

// Where stored pixel (x, y) of a width x height picture lands once turned
// upright from EXIF orientation 1 to 8 (the turned picture is
// height x width for 5 to 8).
std::pair<int, int> Turned(int orientation, int x, int y, int width, int height);

// Whether the orientation swaps the picture's width and height (5 to 8).
bool Transposes(int orientation);

class UprightReader final : public PictureReader {
public:
    // Hands out the picture `inner` delivers, turned from `orientation`
    // (2 to 8): the format's sides swapped for 5 to 8, and the metadata's
    // EXIF block set to orientation 1 and its density on the turned axes.
    // The stored picture is read whole at the first readRows; throws Error
    // (with a subject that starts with `context`) when it and the turned
    // one would take more than `memoryCap` bytes together.
    UprightReader(PictureReader &inner, int orientation, std::uint64_t memoryCap,
                  const std::string &context);

    void readRows(std::uint8_t *rows, int count) override;
    // The inner picture shrunk on load, the sides asked for turned to its
    // axes.
    void shrinkOnLoad(int minWidth, int minHeight) override;

private:
    // The metadata of the turned picture, from the stored one's.
    PictureMetadata turnedMetadata(const PictureMetadata &stored) const;
    void turnWhole();

    PictureReader &inner_;
    int orientation_;
    Image turned_;
    int nextRow_ = 0;
};

} // namespace wfhost

#endif
