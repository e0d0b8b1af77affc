// EXIF between a TIFF file and an EXIF block. A TIFF page keeps its EXIF as
// sub-directories of the page's own directory (the EXIF directory, tag
// 34665, and the GPS directory, tag 34853), beside descriptive tags of the
// page itself (make, model, date, artist, copyright); an EXIF block
// (picture_metadata.h) is a small TIFF structure of its own that holds the
// same. These functions copy the directories from one to the other, every
// value as its type says, in the byte order of the destination; a maker's
// note is copied as the bytes it is.
#ifndef WFHOST_TIFF_EXIF_H
#define WFHOST_TIFF_EXIF_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wfhost {

// Reads `size` bytes at `offset` from the start of a TIFF structure into
// `to`; false when they are not all there.
using TiffBytes = std::function<bool(std::uint64_t offset, std::uint8_t *to, std::size_t size)>;

// The EXIF block of the page whose directory is at `directory` in a classic
// (not Big) TIFF file of byte order `bigEndian`: the page's descriptive
// tags, its orientation and its EXIF and GPS directories, in the file's
// byte order. Empty when the page has neither directory and is stored
// upright, or what it has cannot be read.
std::vector<std::uint8_t> ExifFromTiffPage(const TiffBytes &read, bool bigEndian,
                                           std::uint64_t directory);

// What an EXIF block puts into a TIFF page.
struct TiffPageExif {
    // Descriptive tags of the first directory: tag number and text.
    std::vector<std::pair<std::uint16_t, std::string>> text;
    // The EXIF and GPS directories laid out to be written at the offset
    // given to ExifForTiffPage, with the offset of each that is there.
    std::vector<std::uint8_t> directories;
    std::optional<std::uint32_t> exifOffset;
    std::optional<std::uint32_t> gpsOffset;
};

// The parts of `exif` (an EXIF block) that go into a TIFF page of byte
// order `bigEndian`, its directories laid out for the file offset `at`
// (even). Nothing when the block is malformed.
TiffPageExif ExifForTiffPage(const std::vector<std::uint8_t> &exif, bool bigEndian,
                             std::uint64_t at);

} // namespace wfhost

#endif
