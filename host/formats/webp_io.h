// WebP through libwebp, with its mux and demux libraries for the chunks
// around the picture (ICC profile, EXIF, XMP). The reader hands out 8-bit
// RGB, or RGBA when the file has alpha; the picture is decoded as its rows
// are asked for, but into a picture held whole, since libwebp decodes into
// one. An animation gives its first frame (or the one asked for), composed
// on its canvas. The writer takes any picture format (16-bit samples are
// rounded to 8 bits, gray is written as colour, as WebP holds only that)
// and encodes the whole picture once it has every row, lossy at a quality
// or lossless.
#ifndef WFHOST_WEBP_IO_H
#define WFHOST_WEBP_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "picture_stream.h"

namespace wfhost {

// libwebp's own default quality, which its cwebp and most programs that
// write WebP use.
inline constexpr int kDefaultWebpQuality = 75;

struct WebpSettings {
    int quality = kDefaultWebpQuality; // 1 to 100, for lossy pictures
    bool lossless = false;
};

class WebpReader final : public PictureReader {
public:
    // Reads the WebP that `stream` holds from its current position to its
    // end, which stays open and owned by the caller. `page` counts the
    // frames of an animation from 1; 0 takes the first and leaves a note
    // when there are more. Throws Error, with a message that starts with
    // `context`, when the data is not a WebP, is corrupt or truncated, has
    // no such frame, or the file and its picture would take more than
    // `memoryCap` bytes.
    WebpReader(std::FILE *stream, std::uint64_t memoryCap, int page, std::string context);
    ~WebpReader() override;

    void readRows(std::uint8_t *rows, int count) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class WebpWriter final : public PictureWriter {
public:
    // Writes to `stream`, which stays open and owned by the caller, once
    // finish() has the whole picture. Throws Error starting with `context`
    // for a picture larger than WebP holds (16383 pixels a side).
    WebpWriter(std::FILE *stream, const PictureFormat &format, const PictureMetadata &metadata,
               const WebpSettings &settings, std::string context);
    ~WebpWriter() override;

    // The picture it holds to encode whole.
    EncodingBytes encodingBytes(int rows) const override;
    // Rows go into the picture to encode; nothing is written yet.
    void writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) override;
    // Encodes the picture and writes the file with its ICC profile, EXIF
    // and XMP.
    void finish(const PictureMetadata &metadata) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace wfhost

#endif
