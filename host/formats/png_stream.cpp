#include "png_stream.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <png.h>
#include <utility>
#include <zlib.h>

#include "error.h"
#include "image.h"
#include "memory_cap.h"
#include "photo_metadata.h"
#include "png_bands.h"
#include "png_chunks.h"

namespace wfhost {
namespace {

// gAMA, cHRM, sRGB and cICP are taken from the file and written back byte
// for byte, as chunks libpng passes through untouched: libpng's own handling
// of them would add the gAMA and cHRM that an sRGB chunk implies, or drop an
// iCCP chunk that sits beside an sRGB one, and this version does not know
// cICP at all.
constexpr png_byte kRawColourChunks[] = "gAMA\0cHRM\0sRGB\0cICP";
constexpr int kRawColourChunkCount = 4;

// Why libpng stopped: its message, or that the input ended early (told by
// the read function, which knows).
struct Failure {
    std::string message;
    bool truncated = false;
    bool oversized = false; // a chunk longer than the whole file
};

void OnError(png_structp png, png_const_charp message) {
    auto *failure = static_cast<Failure *>(png_get_error_ptr(png));
    if (failure->message.empty()) {
        failure->message = message != nullptr && message[0] != '\0' ? message : "unknown error";
    }
    png_longjmp(png, 1);
}

// Warnings are about data libpng has already repaired or dropped (a bad
// ancillary chunk, a profile it does not trust); the picture is still good.
void OnWarning(png_structp, png_const_charp) {}

// Runs libpng calls that report errors by longjmp. `calls` must hold no
// objects with destructors, since a longjmp out of it skips them.
template <typename F>
bool Guarded(png_structp png, F calls) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    calls();
    return true;
}

void AppendBigEndian32(std::vector<png_byte> &out, std::uint32_t value) {
    for (const int shift : {24, 16, 8, 0}) {
        out.push_back(static_cast<png_byte>(value >> shift));
    }
}

int CompressionOf(TextEntry::Kind kind) {
    switch (kind) {
    case TextEntry::Kind::Compressed:
        return PNG_TEXT_COMPRESSION_zTXt;
    case TextEntry::Kind::International:
        return PNG_ITXT_COMPRESSION_NONE;
    case TextEntry::Kind::CompressedInternational:
        return PNG_ITXT_COMPRESSION_zTXt;
    case TextEntry::Kind::Plain:
        break;
    }
    return PNG_TEXT_COMPRESSION_NONE;
}

std::string OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// The keyword of the iTXt chunk that holds XMP.
constexpr const char *kXmpKeyword = "XML:com.adobe.xmp";

// Moves the first XMP packet among `text` into `metadata` (when it has
// none yet), and the other entries after the metadata's text.
void AddText(std::vector<TextEntry> text, PictureMetadata &metadata) {
    for (TextEntry &entry : text) {
        if (entry.keyword == kXmpKeyword && metadata.xmp.empty()) {
            metadata.xmp = std::move(entry.text);
        } else {
            metadata.text.push_back(std::move(entry));
        }
    }
}

// The EXIF block of an eXIf chunk read so far, if the metadata has none yet;
// a block that starts with JPEG's "Exif\0\0", as some writers leave it, loses
// that.
void AddExif(png_structp png, png_infop info, PictureMetadata &metadata) {
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (!metadata.exif.empty() || png_get_eXIf_1(png, info, &size, &exif) == 0 || exif == nullptr) {
        return;
    }
    constexpr png_byte kJpegHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    const png_uint_32 skip =
        size > sizeof kJpegHeader && std::memcmp(exif, kJpegHeader, sizeof kJpegHeader) == 0
            ? sizeof kJpegHeader
            : 0;
    metadata.exif.assign(exif + skip, exif + size);
}

PixelDensity DensityOf(png_uint_32 x, png_uint_32 y, int unit) {
    return {x, y,
            unit == PNG_RESOLUTION_METER ? PixelDensity::Unit::PerMetre : PixelDensity::Unit::None};
}

// pHYs knows pixels per metre or no unit; other units are converted.
std::uint64_t PerMetre(std::uint32_t value, PixelDensity::Unit unit) {
    switch (unit) {
    case PixelDensity::Unit::PerCentimetre:
        return static_cast<std::uint64_t>(value) * 100U;
    case PixelDensity::Unit::PerInch:
        return (static_cast<std::uint64_t>(value) * 10000U + 127U) / 254U;
    case PixelDensity::Unit::None:
    case PixelDensity::Unit::PerMetre:
        break;
    }
    return value;
}

// The pHYs values for `density`: PNG's numbers stop at 2^31 - 1, so a
// density beyond that (an enlarged scan, a converted unit) is brought down
// to it, both axes alike so that the pixels keep their shape.
std::pair<png_uint_32, png_uint_32> PhysValues(const PixelDensity &density) {
    const std::uint64_t x = PerMetre(density.x, density.unit);
    const std::uint64_t y = PerMetre(density.y, density.unit);
    const std::uint64_t largest = std::max(x, y);
    if (largest <= PNG_UINT_31_MAX) {
        return {static_cast<png_uint_32>(x), static_cast<png_uint_32>(y)};
    }
    const auto scaled = [&](std::uint64_t value) {
        const double share = static_cast<double>(value) / static_cast<double>(largest);
        return static_cast<png_uint_32>(
            std::clamp(std::round(share * PNG_UINT_31_MAX), 1.0, double{PNG_UINT_31_MAX}));
    };
    return {scaled(x), scaled(y)};
}

int ColourType(int channels) {
    switch (channels) {
    case 1:
        return PNG_COLOR_TYPE_GRAY;
    case 2:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
        return PNG_COLOR_TYPE_RGB;
    case 4:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    default:
        throw InternalError("a PNG has 1 to 4 channels, not " + std::to_string(channels));
    }
}

} // namespace

// ---------------------------------------------------------------- reading

namespace {

// The most bytes libpng may allocate for one chunk other than the image
// data (an ICC profile, an EXIF block, a text chunk as stored), whatever
// the cap.
constexpr std::uint64_t kMostChunkBytes = 16ULL << 20;
// The most ancillary chunks libpng keeps for itself.
constexpr png_uint_32 kMostStoredChunks = 1000;

// The bytes from the stream's position to its end, or 0 when the stream
// cannot tell.
std::uint64_t BytesToEnd(std::FILE *stream) {
    const long start = std::ftell(stream);
    if (start < 0 || std::fseek(stream, 0, SEEK_END) != 0) {
        return 0;
    }
    const long end = std::ftell(stream);
    if (std::fseek(stream, start, SEEK_SET) != 0) {
        throw Error(std::string("cannot read the PNG data: ") + std::strerror(errno));
    }
    return end > start ? static_cast<std::uint64_t>(end - start) : 0;
}

} // namespace

struct PngReader::State {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> owned{nullptr, &std::fclose};
    std::FILE *stream = nullptr;
    std::string context;
    Failure failure;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool interlaced = false;
    int rowsRead = 0;
    ChunkLengthGuard guard;
    AncillaryChunks chunks;
    bool afterImageData = false;
    std::optional<std::string> densityNote;
    SampleBuffer<std::uint8_t> whole; // an interlaced picture, decoded at once
    std::vector<png_bytep> rowPointers;

    State(std::FILE *file, std::uint64_t memoryCap, std::string readContext)
        : stream(file), context(std::move(readContext)), guard(BytesToEnd(file)),
          chunks(memoryCap) {}
    ~State() { png_destroy_read_struct(&png, &info, nullptr); }

    [[noreturn]] void fail() const {
        if (failure.oversized) {
            throw Error(context + "corrupt PNG: chunk larger than the file");
        }
        throw Error(context + (failure.truncated ? "the PNG data is truncated"
                                                 : "corrupt PNG data (" + failure.message + ")"));
    }

    static void Read(png_structp png, png_bytep data, std::size_t length) {
        auto *state = static_cast<State *>(png_get_io_ptr(png));
        if (std::fread(data, 1, length, state->stream) != length) {
            if (std::ferror(state->stream) != 0) {
                state->failure.message = std::string("read error: ") + std::strerror(errno);
            } else {
                state->failure.truncated = true;
            }
            png_error(png, "end of data");
        }
        // Before libpng sees a chunk's length, and allocates for it.
        if (!state->guard.follow(data, length)) {
            state->failure.oversized = true;
            png_error(png, "chunk larger than the file");
        }
    }

    // libpng's unknown-chunk callback, for the chunks AncillaryChunks
    // takes: they are never left for libpng to keep.
    static int TakeChunk(png_structp png, png_unknown_chunkp chunk) {
        auto *state = static_cast<State *>(png_get_user_chunk_ptr(png));
        try {
            state->chunks.take(chunk->name, chunk->data, chunk->size, state->afterImageData);
        } catch (const std::bad_alloc &) {
            state->failure.message = "out of memory";
            return -1;
        }
        return 1;
    }

    // Checks the signature and reads the header, within limits drawn from
    // the cap; returns the number of interlace passes.
    int readHeader(std::uint64_t memoryCap) {
        png_byte signature[8];
        if (std::fread(signature, 1, sizeof signature, stream) != sizeof signature ||
            png_sig_cmp(signature, 0, sizeof signature) != 0) {
            throw Error(context + "not a PNG file");
        }
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, OnError, OnWarning);
        if (png == nullptr || (info = png_create_info_struct(png)) == nullptr) {
            throw Error(context + "out of memory");
        }
        const auto chunkBytes = static_cast<png_alloc_size_t>(std::min(memoryCap, kMostChunkBytes));
        int passes = 1;
        if (!Guarded(png, [&] {
                png_set_read_fn(png, this, Read);
                png_set_sig_bytes(png, sizeof signature);
                png_set_user_limits(png, kMaxImageDimension, kMaxImageDimension);
                png_set_chunk_malloc_max(png, chunkBytes);
                png_set_chunk_cache_max(png, kMostStoredChunks);
                png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, AncillaryChunks::kNames,
                                            AncillaryChunks::kNameCount);
                png_set_read_user_chunk_fn(png, this, TakeChunk);
                png_read_info(png, info);
                // Samples as stored, in full bytes: palettes to RGB(A), low-bit
                // gray to 8 bits, a transparent colour to an alpha channel.
                png_set_expand(png);
                if (png_get_bit_depth(png, info) == 16 &&
                    std::endian::native == std::endian::little) {
                    png_set_swap(png);
                }
                passes = png_set_interlace_handling(png);
                png_read_update_info(png, info);
            })) {
            fail();
        }
        return passes;
    }

    // The samples the header describes, once libpng has expanded them.
    PictureFormat sampleFormat() const {
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        if (width == 0 || height == 0 || width > kMaxImageDimension ||
            height > kMaxImageDimension) {
            throw Error(context + "picture size " + std::to_string(width) + "x" +
                        std::to_string(height) + " is not supported");
        }
        const PictureFormat format{static_cast<int>(width), static_cast<int>(height),
                                   png_get_channels(png, info), png_get_bit_depth(png, info)};
        if (format.rowBytes() != png_get_rowbytes(png, info)) {
            throw InternalError("libpng's row size does not match the picture's format");
        }
        return format;
    }

    // The colour chunks, the text so far and pHYs.
    PictureMetadata headerMetadata() {
        PictureMetadata metadata;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileLength = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) != 0) {
            metadata.iccProfile = IccProfile{OrEmpty(name), {profile, profile + profileLength}};
        }
        chunks.fillColour(metadata);
        AddText(chunks.takeText(), metadata);
        AddExif(png, info, metadata);
        png_uint_32 x = 0;
        png_uint_32 y = 0;
        int unit = 0;
        if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
            if (x > PNG_UINT_31_MAX || y > PNG_UINT_31_MAX) {
                // PNG's numbers stop at 2^31 - 1; a writer could not write
                // this one back.
                densityNote = "dropped a pixel density of " + std::to_string(x) + "x" +
                              std::to_string(y) + ", beyond the PNG limit of " +
                              std::to_string(PNG_UINT_31_MAX);
            } else {
                metadata.density = DensityOf(x, y, unit);
            }
        }
        return metadata;
    }

    std::vector<std::string> notes() const {
        std::vector<std::string> notes = chunks.notes();
        if (densityNote) {
            notes.push_back(*densityNote);
        }
        return notes;
    }
};

PngReader::PngReader(std::FILE *stream, std::uint64_t memoryCap, std::string context)
    : state_(std::make_unique<State>(stream, memoryCap, std::move(context))) {
    State &s = *state_;
    s.interlaced = s.readHeader(memoryCap) > 1;
    format_ = s.sampleFormat();
    metadata_ = s.headerMetadata();
    notes_ = s.notes();
    if (s.interlaced) {
        // The metadata is held too, and counts against the same cap.
        CheckMemoryCap(s.context + "the decoded interlaced " + std::to_string(format_.width) + "x" +
                           std::to_string(format_.height) + " picture",
                       format_.bytes() + MetadataBytes(metadata_), memoryCap);
    }
}

PngReader::PngReader(std::unique_ptr<std::FILE, int (*)(std::FILE *)> file, std::uint64_t memoryCap,
                     std::string context)
    : PngReader(file.get(), memoryCap, std::move(context)) {
    state_->owned = std::move(file);
}

PngReader::~PngReader() = default;

void PngReader::readRows(std::uint8_t *rows, int count) {
    State &s = *state_;
    if (count < 0 || count > format_.height - s.rowsRead) {
        throw InternalError("read past the last row of a PNG");
    }
    s.afterImageData = true;
    png_structp png = s.png;
    const std::size_t rowBytes = format_.rowBytes();
    // An interlaced picture is decoded at once: into the caller's rows when
    // it asks for all of them, else into a picture of its own that later
    // calls copy from.
    const auto decodeInto = [&](std::uint8_t *picture) {
        s.rowPointers.resize(static_cast<std::size_t>(format_.height));
        for (std::size_t y = 0; y < s.rowPointers.size(); ++y) {
            s.rowPointers[y] = picture + y * rowBytes;
        }
        if (!Guarded(png, [&] { png_read_image(png, s.rowPointers.data()); })) {
            s.fail();
        }
    };
    if (s.interlaced && s.rowsRead == 0 && count == format_.height) {
        decodeInto(rows);
    } else if (s.interlaced) {
        if (s.whole.empty()) {
            s.whole.resize(rowBytes * static_cast<unsigned>(format_.height));
            decodeInto(s.whole.data());
        }
        std::memcpy(rows, s.whole.data() + static_cast<std::size_t>(s.rowsRead) * rowBytes,
                    rowBytes * static_cast<unsigned>(count));
    } else if (!Guarded(png, [&] {
                   for (int i = 0; i < count; ++i) {
                       png_read_row(png, rows + static_cast<std::size_t>(i) * rowBytes, nullptr);
                   }
               })) {
        s.fail();
    }
    s.rowsRead += count;
    if (s.rowsRead == format_.height && count > 0) {
        // The rest of the file: its checksums, and text that may follow the
        // image data.
        if (!Guarded(png, [&] { png_read_end(png, s.info); })) {
            s.fail();
        }
        AddText(s.chunks.takeText(), metadata_);
        AddExif(png, s.info, metadata_);
        notes_ = s.notes();
    }
}

// ---------------------------------------------------------------- writing

struct PngWriter::State {
    std::FILE *stream = nullptr;
    std::string context;
    Failure failure;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int level = kDefaultPngCompression;
    std::uint32_t adler = 1;
    std::size_t textWritten = 0;
    int rowsWritten = 0;

    ~State() { png_destroy_write_struct(&png, &info); }

    [[noreturn]] void fail() const { throw Error(context + failure.message); }

    static void Write(png_structp png, png_bytep data, std::size_t length) {
        auto *state = static_cast<State *>(png_get_io_ptr(png));
        if (std::fwrite(data, 1, length, state->stream) != length) {
            state->failure.message = std::strerror(errno);
            png_error(png, "write error");
        }
    }
    static void Flush(png_structp png) {
        auto *state = static_cast<State *>(png_get_io_ptr(png));
        if (std::fflush(state->stream) != 0) {
            state->failure.message = std::strerror(errno);
            png_error(png, "write error");
        }
    }

    // One chunk of `parts` joined, through libpng so that it adds the CRC.
    void writeChunk(const char *name, std::initializer_list<const std::vector<png_byte> *> parts) {
        std::size_t length = 0;
        for (const auto *part : parts) {
            length += part->size();
        }
        if (length > PNG_UINT_31_MAX) {
            throw Error(context + "a PNG chunk would exceed the format's 2 GiB limit");
        }
        png_structp p = png;
        if (!Guarded(p, [&] {
                png_write_chunk_start(p, reinterpret_cast<png_const_bytep>(name),
                                      static_cast<png_uint_32>(length));
                for (const auto *part : parts) {
                    png_write_chunk_data(p, part->data(), part->size());
                }
                png_write_chunk_end(p);
            })) {
            fail();
        }
    }
};

namespace {

// The raw colour chunks to write, in a form libpng takes; the chunk data
// lives as long as this object.
class RawColourChunks {
public:
    explicit RawColourChunks(const PictureMetadata &metadata) {
        if (metadata.srgbIntent) {
            add("sRGB", {static_cast<png_byte>(*metadata.srgbIntent)});
        }
        if (metadata.gamma) {
            std::vector<png_byte> data;
            AppendBigEndian32(data, *metadata.gamma);
            add("gAMA", std::move(data));
        }
        if (metadata.chromaticities) {
            const Chromaticities &c = *metadata.chromaticities;
            std::vector<png_byte> data;
            for (const std::int32_t v :
                 {c.whiteX, c.whiteY, c.redX, c.redY, c.greenX, c.greenY, c.blueX, c.blueY}) {
                AppendBigEndian32(data, static_cast<std::uint32_t>(v));
            }
            add("cHRM", std::move(data));
        }
        if (metadata.codingPoints) {
            const CodingPoints &c = *metadata.codingPoints;
            add("cICP", {c.primaries, c.transfer, c.matrix, c.fullRange});
        }
        chunks_.resize(data_.size());
        for (std::size_t i = 0; i < data_.size(); ++i) {
            std::memcpy(chunks_[i].name, names_[i], 5);
            chunks_[i].data = data_[i].data();
            chunks_[i].size = data_[i].size();
            // Before PLTE and IDAT, where all four belong.
            chunks_[i].location = PNG_HAVE_IHDR;
        }
    }

    // Only libpng calls: this may run under Guarded.
    void set(png_structp png, png_infop info) {
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kRawColourChunks,
                                    kRawColourChunkCount);
        if (!chunks_.empty()) {
            png_set_unknown_chunks(png, info, chunks_.data(), static_cast<int>(chunks_.size()));
        }
    }

private:
    void add(const char *name, std::vector<png_byte> data) {
        names_.push_back(name);
        data_.push_back(std::move(data));
    }

    std::vector<const char *> names_;
    std::vector<std::vector<png_byte>> data_;
    std::vector<png_unknown_chunk> chunks_;
};

std::vector<png_text> TextChunks(const std::vector<TextEntry> &entries) {
    std::vector<png_text> text(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TextEntry &entry = entries[i];
        png_text &t = text[i];
        std::memset(&t, 0, sizeof t);
        t.compression = CompressionOf(entry.kind);
        // libpng only reads through these pointers.
        t.key = const_cast<char *>(entry.keyword.c_str());
        t.text = const_cast<char *>(entry.text.c_str());
        t.text_length = entry.text.size();
        t.lang = const_cast<char *>(entry.language.c_str());
        t.lang_key = const_cast<char *>(entry.translatedKeyword.c_str());
    }
    return text;
}

void Append(std::vector<png_byte> &out, const std::string &text, bool nul) {
    out.insert(out.end(), text.begin(), text.end());
    if (nul) {
        out.push_back(0);
    }
}

// `text` deflated with a zlib header, as zTXt and iTXt hold it.
void AppendCompressed(std::vector<png_byte> &out, const std::string &text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<png_byte> data(size);
    if (compress(data.data(), &size, reinterpret_cast<const Bytef *>(text.data()),
                 static_cast<uLong>(text.size())) != Z_OK) {
        throw Error("cannot compress a text chunk");
    }
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
}

// The body of a tEXt, zTXt or iTXt chunk, for text written after the image
// data, where libpng's own text writer cannot be used.
std::pair<const char *, std::vector<png_byte>> TextChunkBody(const TextEntry &entry) {
    std::vector<png_byte> body;
    Append(body, entry.keyword, true);
    switch (entry.kind) {
    case TextEntry::Kind::Plain:
        Append(body, entry.text, false);
        return {"tEXt", body};
    case TextEntry::Kind::Compressed:
        body.push_back(0); // compression method: deflate
        AppendCompressed(body, entry.text);
        return {"zTXt", body};
    case TextEntry::Kind::International:
    case TextEntry::Kind::CompressedInternational: {
        const bool packed = entry.kind == TextEntry::Kind::CompressedInternational;
        body.push_back(packed ? 1 : 0);
        body.push_back(0); // compression method: deflate
        Append(body, entry.language, true);
        Append(body, entry.translatedKeyword, true);
        if (packed) {
            AppendCompressed(body, entry.text);
        } else {
            Append(body, entry.text, false);
        }
        return {"iTXt", body};
    }
    }
    throw InternalError("unknown kind of text entry");
}

// What goes before the image data: IHDR and every chunk of the metadata
// that libpng writes there. The chunks' data lives as long as this object.
class HeaderChunks {
public:
    HeaderChunks(const PictureFormat &format, const PictureMetadata &metadata)
        : format_(format), metadata_(metadata), colourType_(ColourType(format.channels)),
          entries_(HeaderText(metadata)), text_(TextChunks(entries_)), colour_(metadata),
          profileName_(metadata.iccProfile && !metadata.iccProfile->name.empty()
                           ? metadata.iccProfile->name
                           : "ICC profile") {}

    // Only libpng calls: this may run under Guarded.
    void set(png_structp png, png_infop info) {
        png_set_IHDR(png, info, static_cast<png_uint_32>(format_.width),
                     static_cast<png_uint_32>(format_.height), format_.bitDepth, colourType_,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (metadata_.iccProfile) {
            png_set_iCCP(png, info, profileName_.c_str(), PNG_COMPRESSION_TYPE_BASE,
                         metadata_.iccProfile->data.data(),
                         static_cast<png_uint_32>(metadata_.iccProfile->data.size()));
        }
        colour_.set(png, info);
        if (!metadata_.exif.empty()) {
            // libpng copies the block; it only reads through the pointer.
            png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata_.exif.size()),
                           const_cast<png_bytep>(metadata_.exif.data()));
        }
        if (!text_.empty()) {
            png_set_text(png, info, text_.data(), static_cast<int>(text_.size()));
        }
        if (metadata_.density) {
            const PixelDensity &d = *metadata_.density;
            const auto [x, y] = PhysValues(d);
            png_set_pHYs(png, info, x, y,
                         d.unit == PixelDensity::Unit::None ? PNG_RESOLUTION_UNKNOWN
                                                            : PNG_RESOLUTION_METER);
        }
    }

private:
    // The text that goes before the image data: the XMP packet, as one
    // uncompressed iTXt chunk (XMP's own rule for PNG), then the text.
    static std::vector<TextEntry> HeaderText(const PictureMetadata &metadata) {
        std::vector<TextEntry> text;
        if (!metadata.xmp.empty()) {
            text.push_back({TextEntry::Kind::International, kXmpKeyword,
                            MergedXmp(metadata.xmp, metadata.xmpExtension), "", ""});
        }
        text.insert(text.end(), metadata.text.begin(), metadata.text.end());
        return text;
    }

    const PictureFormat &format_;
    const PictureMetadata &metadata_;
    int colourType_;
    std::vector<TextEntry> entries_;
    std::vector<png_text> text_;
    RawColourChunks colour_;
    std::string profileName_;
};

struct DeflatedPngBand final : EncodedBand {
    explicit DeflatedPngBand(DeflatedBand deflated) : band(std::move(deflated)) {}
    DeflatedBand band;
};

} // namespace

PngWriter::PngWriter(std::FILE *stream, const PictureFormat &format,
                     const PictureMetadata &metadata, int compression, std::string context)
    : PictureWriter(format), state_(std::make_unique<State>()) {
    State &s = *state_;
    s.stream = stream;
    s.context = std::move(context);
    if (compression < kMinPngCompression || compression > kMaxPngCompression) {
        throw InternalError("PNG compression level " + std::to_string(compression));
    }
    if (format.width < 1 || format.height < 1 || (format.bitDepth != 8 && format.bitDepth != 16)) {
        throw InternalError("cannot encode an empty or malformed picture");
    }
    s.level = compression;
    HeaderChunks header(format, metadata);
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.failure, OnError, OnWarning);
    if (s.png == nullptr || (s.info = png_create_info_struct(s.png)) == nullptr) {
        throw Error(s.context + "out of memory");
    }
    if (!Guarded(s.png, [&] {
            png_set_write_fn(s.png, &s, State::Write, State::Flush);
            // A profile libpng finds malformed (one that came from a JPEG,
            // which checks nothing) is left out with a warning, as libpng
            // leaves it out when reading, rather than failing the picture.
            png_set_benign_errors(s.png, 1);
            header.set(s.png, s.info);
            png_write_info(s.png, s.info);
        })) {
        s.fail();
    }
    s.textWritten = metadata.text.size();
}

PngWriter::~PngWriter() = default;

std::unique_ptr<EncodedBand> PngWriter::encodeBand(const RowBand &band,
                                                   const RowBand *previous) const {
    return std::make_unique<DeflatedPngBand>(
        DeflatePngBand(format_, state_->level, band, previous));
}

EncodingBytes PngWriter::encodingBytes(int rows) const {
    return DeflatePngBandBytes(format_, rows);
}

void PngWriter::writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) {
    State &s = *state_;
    const auto *deflated = dynamic_cast<const DeflatedPngBand *>(encoded.get());
    if (band.first != s.rowsWritten || deflated == nullptr) {
        throw InternalError("PNG bands written out of order or not encoded");
    }
    const DeflatedBand &piece = deflated->band;
    s.adler = band.first == 0 ? piece.adler : CombineAdler(s.adler, piece.adler, piece.length);
    s.rowsWritten += band.count;
    const std::vector<png_byte> header =
        band.first == 0 ? ZlibHeader(s.level) : std::vector<png_byte>();
    std::vector<png_byte> trailer;
    if (s.rowsWritten == format_.height) {
        AppendBigEndian32(trailer, s.adler);
    }
    s.writeChunk("IDAT", {&header, &piece.data, &trailer});
}

void PngWriter::finish(const PictureMetadata &metadata) {
    State &s = *state_;
    if (s.rowsWritten != format_.height) {
        throw InternalError("PNG finished before its last row");
    }
    for (std::size_t i = s.textWritten; i < metadata.text.size(); ++i) {
        const auto [name, body] = TextChunkBody(metadata.text[i]);
        s.writeChunk(name, {&body});
    }
    s.textWritten = metadata.text.size();
    const std::vector<png_byte> none;
    s.writeChunk("IEND", {&none});
    if (std::fflush(s.stream) != 0) {
        throw Error(s.context + std::strerror(errno));
    }
}

} // namespace wfhost
