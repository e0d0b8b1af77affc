// TIFF as a row stream, through libtiff. The reader takes one page (the
// first, or the one asked for) of 1-, 2-, 4-, 8- or 16-bit gray, palette or
// RGB samples, with an alpha channel when the page has one (premultiplied
// alpha is divided out), in strips or tiles, either planar layout; rows are
// read as they are asked for, a band of tile rows at a time for tiled
// pages, so that a large file streams. Its ICC profile, XMP packet, IPTC
// records, EXIF (the EXIF and GPS
// directories, the page's descriptive tags and its orientation, by which the picture is then turned
// upright) and resolution are its metadata. The writer writes gray, gray+alpha, RGB or RGBA at 8 or
// 16 bits in strips, Deflate-compressed (the strips on several threads), LZW-compressed or plain,
// and writes that metadata back.
#ifndef WFHOST_TIFF_IO_H
#define WFHOST_TIFF_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "picture_stream.h"

namespace wfhost {

enum class TiffCompression { Deflate, Lzw, None };

// The compression named "deflate", "lzw" or "none", in any letter case.
std::optional<TiffCompression> TiffCompressionNamed(std::string_view name);

struct TiffSettings {
    TiffCompression compression = TiffCompression::Deflate;
    // zlib's level for Deflate, 1 to 9.
    int deflateLevel = 6;
};

class TiffReader final : public PictureReader {
public:
    // Reads the TIFF that `stream` holds from its current position to its
    // end (it must be seekable: a file, or data in memory), which stays open
    // and owned by the caller. `page` counts from 1; 0 takes the first page
    // and leaves a note when there are more. Throws Error, with a message
    // that starts with `context`, when the data is not a TIFF this reader
    // can decode (floating-point, CMYK or Lab samples, more than 16 bits),
    // has no such page, is corrupt, or would take more than `memoryCap`
    // bytes while reading.
    TiffReader(std::FILE *stream, std::uint64_t memoryCap, int page, std::string context);
    ~TiffReader() override;

    void readRows(std::uint8_t *rows, int count) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class TiffWriter final : public PictureWriter {
public:
    // Writes to `stream`, which stays open and owned by the caller; a stream
    // that is not a regular file (a pipe, a device) gets the file once it
    // is complete, since libtiff goes back to the header when it has
    // written the directory after the strips it points to.
    TiffWriter(std::FILE *stream, const PictureFormat &format, const PictureMetadata &metadata,
               const TiffSettings &settings, std::string context);
    ~TiffWriter() override;

    // Deflates (or copies) every strip that lies wholly inside the band.
    std::unique_ptr<EncodedBand> encodeBand(const RowBand &band,
                                            const RowBand *previous) const override;
    EncodingBytes encodingBytes(int rows) const override;
    void writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) override;
    // Writes the EXIF directories and the page's directory.
    void finish(const PictureMetadata &metadata) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace wfhost

#endif
