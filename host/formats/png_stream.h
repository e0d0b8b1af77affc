// PNG as a row stream, through libpng's full read and write API. The reader
// hands out samples as the file stores them (gray, gray+alpha, RGB or RGBA
// at 8 or 16 bits; palette pictures as RGB or RGBA, low-bit gray as 8-bit,
// a transparent colour as an alpha channel), with the colour chunks (iCCP,
// sRGB, gAMA, cHRM, cICP), the text chunks and pHYs as metadata. The writer
// writes that metadata back and compresses the image data in bands on
// several threads (png_bands.h).
#ifndef WFHOST_PNG_STREAM_H
#define WFHOST_PNG_STREAM_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "picture_stream.h"

namespace wfhost {

// What the writer does without --compression: adaptive row filters and a
// fast zlib level, which on photographs beats the files that unfiltered
// level-6 writers make, in a fraction of the time.
inline constexpr int kDefaultPngCompression = 2;
// zlib's levels: 0 stores the rows unfiltered and uncompressed, 9 makes the
// smallest files.
inline constexpr int kMinPngCompression = 0;
inline constexpr int kMaxPngCompression = 9;

class PngReader final : public PictureReader {
public:
    // Reads the PNG that `stream` holds from its current position, which
    // stays open and owned by the caller. Throws Error, with a message that
    // starts with `context`, when the data is not a PNG, its header is
    // corrupt, or the picture would take more than `memoryCap` bytes to hold
    // while reading (an interlaced picture is decoded whole).
    PngReader(std::FILE *stream, std::uint64_t memoryCap, std::string context);
    // The same, owning the file, which it closes when it goes.
    PngReader(std::unique_ptr<std::FILE, int (*)(std::FILE *)> file, std::uint64_t memoryCap,
              std::string context);
    ~PngReader() override;

    // Text chunks that follow the image data join metadata() once the last
    // row has been read.
    void readRows(std::uint8_t *rows, int count) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class PngWriter final : public PictureWriter {
public:
    // Writes to `stream`, which stays open and owned by the caller; the
    // header and the metadata's chunks go out at once. `compression` is a
    // zlib level, kMinPngCompression to kMaxPngCompression.
    PngWriter(std::FILE *stream, const PictureFormat &format, const PictureMetadata &metadata,
              int compression, std::string context);
    ~PngWriter() override;

    std::unique_ptr<EncodedBand> encodeBand(const RowBand &band,
                                            const RowBand *previous) const override;
    EncodingBytes encodingBytes(int rows) const override;
    void writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) override;
    // Text entries of `metadata` past those written with the header (text
    // that followed the source's image data) go after the image data.
    void finish(const PictureMetadata &metadata) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace wfhost

#endif
