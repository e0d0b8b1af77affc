// HEIF pictures (HEIC, with HEVC inside, and AVIF, with AV1) through
// libheif, with whichever decoders and encoders its build has (Debian 12's:
// libde265 and x265 for HEVC, dav1d and aom for AV1). The reader decodes the
// main picture of the file (or the one asked for) whole, as libheif does,
// turned upright as the file says, and hands out 8-bit RGB or RGBA, or
// 16-bit for pictures of more than 8 bits; its ICC profile or colour coding
// points, EXIF and XMP are its metadata. The writer takes any picture
// format (gray written as colour, 16-bit samples as 10-bit in HEIC and
// 12-bit in AVIF) and encodes the
// whole picture once it has every row, lossy at a quality or lossless.
// wfhost reaches them through the HEIF module (heif_support.h), which holds
// this code and is the only part of wfhost that links libheif.
#ifndef WFHOST_HEIF_IO_H
#define WFHOST_HEIF_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "heif_support.h"
#include "picture_stream.h"

struct heif_error;

namespace wfhost {

// libheif's message for `error`, on one line.
std::string HeifMessage(const heif_error &error);

// Whether this libheif can decode HEIC (HEVC) and AVIF (AV1) pictures,
// and encode them.
struct HeifCodecs {
    bool decodesHevc = false;
    bool decodesAv1 = false;
    bool encodesHevc = false;
    bool encodesAv1 = false;
};
HeifCodecs AvailableHeifCodecs();

// The libheif version and its codecs: "libheif 1.15.1 (HEVC: libde265 /
// x265, AV1: dav1d / aom)".
std::string HeifVersion();

// Whether a file that starts with these bytes (its ftyp box: 32 bytes are
// plenty) is HEIF, and then whether it is AVIF rather than HEIC.
bool IsHeif(const std::uint8_t *data, std::size_t size);
bool IsAvif(const std::uint8_t *data, std::size_t size);

class HeifReader final : public PictureReader {
public:
    // Reads the HEIF that `stream` holds from its current position to its
    // end, which stays open and owned by the caller. `page` counts the
    // file's pictures from 1; 0 takes its main picture and leaves a note
    // when there are more. Throws Error, with a message that starts with
    // `context`, when the data is corrupt, no decoder for it is there, it
    // has no such picture, or decoding would take more than `memoryCap`
    // bytes.
    HeifReader(std::FILE *stream, std::uint64_t memoryCap, int page, std::string context);
    ~HeifReader() override;

    void readRows(std::uint8_t *rows, int count) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class HeifWriter final : public PictureWriter {
public:
    // Writes to `stream`, which stays open and owned by the caller, once
    // finish() has the whole picture. Throws Error starting with `context`
    // when libheif has no encoder for the format.
    HeifWriter(std::FILE *stream, const PictureFormat &format, const PictureMetadata &metadata,
               const HeifSettings &settings, std::string context);
    ~HeifWriter() override;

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
