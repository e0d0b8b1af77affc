// Pictures as streams of rows, so that a resize can decode, filter and
// encode at the same time and never hold a whole picture: a reader hands
// out rows from the top, a writer takes finished bands of rows in order.
// Each file format implements the two (png_stream.h, jpeg_io.h); the resize
// pipeline knows nothing of formats.
#ifndef WFHOST_PICTURE_STREAM_H
#define WFHOST_PICTURE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "picture_metadata.h"

namespace wfhost {

// The shape of the samples that cross a reader or writer: interleaved
// gray, gray+alpha, RGB or RGBA, 8 or 16 bits a sample (16-bit samples in
// the machine's byte order), colour never premultiplied by alpha.
struct PictureFormat {
    int width = 0;
    int height = 0;
    int channels = 0;
    int bitDepth = 8;

    bool hasAlpha() const { return channels == 2 || channels == 4; }
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(width) * static_cast<unsigned>(channels) *
               static_cast<unsigned>(bitDepth / 8);
    }
    std::uint64_t bytes() const {
        return ImageBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                          channels, bitDepth);
    }
    bool operator==(const PictureFormat &) const = default;
};

// The format of `image`'s samples.
PictureFormat FormatOf(const Image &image);

// A picture of `format` with its storage allocated, for the caller to fill.
Image AllocatedImage(const PictureFormat &format);

// The rows of `format` that make a band of about `targetBytes`: at least 1,
// at most the picture's height.
int RowsForBytes(const PictureFormat &format, std::size_t targetBytes);

class PictureReader {
public:
    virtual ~PictureReader() = default;
    PictureReader(const PictureReader &) = delete;
    PictureReader &operator=(const PictureReader &) = delete;

    const PictureFormat &format() const { return format_; }
    const PictureMetadata &metadata() const { return metadata_; }
    // What the user should know about how the file was read, one sentence
    // each, that does not stop it being read (the first page of several
    // taken, colours converted without a profile); the command prints them.
    const std::vector<std::string> &notes() const { return notes_; }

    // Reads the next `count` rows, top to bottom, into `rows`, rowBytes()
    // apart. Throws Error when the data is corrupt or ends early.
    virtual void readRows(std::uint8_t *rows, int count) = 0;

    // Before the first row is read: asks for the picture decoded at the
    // smallest of the reduced sizes its format decodes cheaply that is at
    // least minWidth x minHeight (upright), and changes format() to it. A
    // reader that has no such sizes, or none that large, stays as it is.
    virtual void shrinkOnLoad(int minWidth, int minHeight);

protected:
    PictureReader() = default;
    PictureFormat format_;
    PictureMetadata metadata_;
    std::vector<std::string> notes_;
};

// A reader that hands out another reader's rows, for wrappers that add to
// them on the way (owning the source, counting the rows): the inner
// reader's format, and its metadata and notes, brought up to date once the
// last row has been read (text that followed the pixels, an end marker
// that was missing).
class ForwardingReader : public PictureReader {
public:
    void readRows(std::uint8_t *rows, int count) override;
    void shrinkOnLoad(int minWidth, int minHeight) override;

protected:
    ForwardingReader() = default;
    // Takes `inner`'s format and metadata so far; rows come from it from
    // now on.
    void forwardTo(PictureReader &inner);

private:
    PictureReader *inner_ = nullptr;
    int rowsRead_ = 0;
};

// Finished rows [first, first + count), rowBytes() apart.
struct RowBand {
    int first = 0;
    int count = 0;
    const std::uint8_t *rows = nullptr;
};

// What a writer's encodeBand makes of a band, for its writeBand; each
// format derives its own.
struct EncodedBand {
    virtual ~EncodedBand() = default;
};

// The memory a writer takes: for one band, what its encodeBand holds while
// it runs, beside the band it reads, and what it returns, which is kept
// until the band is written; and what it holds from its first band to its
// end, whatever the bands (a picture that is encoded whole, a JPEG's
// coefficients), allocated only once the first band comes, so that a resize
// can refuse it before.
struct EncodingBytes {
    std::uint64_t working = 0;
    std::uint64_t kept = 0;
    std::uint64_t held = 0;
};

class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    PictureWriter(const PictureWriter &) = delete;
    PictureWriter &operator=(const PictureWriter &) = delete;

    const PictureFormat &format() const { return format_; }

    // The part of encoding a band that needs no other band's result (PNG:
    // row filters and deflate). May run on several threads at once, each on
    // its own band; `previous` is the band just above (still alive), or
    // null for the first. What it returns is handed to writeBand. A format
    // that encodes strictly in order does its work in writeBand instead.
    virtual std::unique_ptr<EncodedBand> encodeBand(const RowBand &band,
                                                    const RowBand *previous) const {
        static_cast<void>(band);
        static_cast<void>(previous);
        return nullptr;
    }

    // What the writer takes for bands of `rows` rows, for the memory
    // estimate of a resize.
    virtual EncodingBytes encodingBytes(int rows) const {
        static_cast<void>(rows);
        return {};
    }

    // Called once per band, in order from the top, never concurrently;
    // `band` is the one encodeBand saw.
    virtual void writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) = 0;

    // Ends the file after the last band. `metadata` is the picture's
    // metadata as it stands once the source has been read to its end: a
    // writer that wrote metadata with its header writes whatever was added
    // since (text that followed the source's pixels). Throws Error on
    // failure.
    virtual void finish(const PictureMetadata &metadata) = 0;

protected:
    explicit PictureWriter(const PictureFormat &format) : format_(format) {}
    PictureFormat format_;
};

// Reads every row of `reader` into a picture, after checking that it fits
// under `memoryCap` (the subject of that error starts with `context`).
Image ReadWholePicture(PictureReader &reader, std::uint64_t memoryCap, const std::string &context);

// Writes `image` through `writer` in bands of rows, one after another, and
// finishes the file with `metadata`. The picture's format must be the
// writer's.
void WriteWholePicture(PictureWriter &writer, const Image &image, const PictureMetadata &metadata);

} // namespace wfhost

#endif
