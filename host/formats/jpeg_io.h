// JPEG as a row stream, through libjpeg-turbo's libjpeg API. The reader
// hands out 8-bit gray or RGB rows as stored (picture_file.h turns them
// upright as the EXIF orientation says), at full size or reduced in the
// DCT when asked, with the ICC profile (APP2), EXIF
// and XMP (APP1, extended XMP included), IPTC (APP13) and the pixel density
// (JFIF's, else EXIF's) as metadata. The writer takes any picture format:
// 16-bit samples are rounded to 8 bits and transparent pixels are flattened
// onto white, since JPEG has neither; it writes all of that metadata back.
#ifndef WFHOST_JPEG_IO_H
#define WFHOST_JPEG_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture_stream.h"

namespace wfhost {

inline constexpr int kMinJpegQuality = 1;
inline constexpr int kMaxJpegQuality = 100;
inline constexpr int kDefaultJpegQuality = 90;

// How much of the colour (chroma) resolution JPEG keeps: all of it, half
// across, or half both ways.
enum class ChromaSubsampling { Full444, Half422, Quarter420 };

// The encoder's choices besides the quality.
struct JpegOptions {
    bool progressive = false;
    // None: chosen from the quality, full (4:4:4) from 90 up, 4:2:0 below.
    std::optional<ChromaSubsampling> subsampling;
};

class JpegReader final : public PictureReader {
public:
    // Reads the JPEG that `stream` holds from its current position, which
    // stays open and owned by the caller. Throws Error, with a message that
    // starts with `context`, when the data is not a JPEG this reader can
    // decode (CMYK, 12-bit), is corrupt or truncated, or would take more
    // than `memoryCap` bytes while reading (a progressive picture keeps all
    // its coefficients). What decoding finds wrong past the header comes
    // with the first readRows.
    JpegReader(std::FILE *stream, std::uint64_t memoryCap, std::string context);
    ~JpegReader() override;

    void readRows(std::uint8_t *rows, int count) override;
    // libjpeg's reduced decoding: 1/2, 1/4 or 1/8 of the size in each
    // direction (rounded up), made in the inverse DCT, so that the
    // full-size picture is never made.
    void shrinkOnLoad(int minWidth, int minHeight) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What of `metadata` a JPEG has no room for, one note each for the user
// ("its XMP packet (70.3 KiB) is larger than a JPEG segment holds"):
// JpegWriter leaves those blocks out.
std::vector<std::string> JpegMetadataLeftOut(const PictureMetadata &metadata);

class JpegWriter final : public PictureWriter {
public:
    // Writes to `stream`, which stays open and owned by the caller; the
    // headers and the metadata go out with the first band. A block too large for the
    // segments JPEG gives it (EXIF over 64 KiB, an XMP packet over 64 KiB
    // without an extension) is left out. `quality`
    // is kMinJpegQuality to kMaxJpegQuality; `options` choose the chroma
    // resolution and progressive scans.
    JpegWriter(std::FILE *stream, const PictureFormat &format, const PictureMetadata &metadata,
               int quality, std::string context, const JpegOptions &options = {});
    ~JpegWriter() override;

    // The coefficients libjpeg holds from the first band to the end.
    EncodingBytes encodingBytes(int rows) const override;
    // JPEG is encoded strictly in order: the whole work of a band is here.
    void writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) override;
    // Everything went out with the header; text that followed the source's
    // pixels has no place in a JPEG.
    void finish(const PictureMetadata &metadata) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace wfhost

#endif
