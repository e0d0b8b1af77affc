#include "jpeg_io.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

// jpeglib.h needs the standard definitions before it.
#include <jpeglib.h>

#include <jerror.h>

#include "colour.h"
#include "error.h"
#include "image.h"
#include "memory_cap.h"
#include "number_format.h"
#include "photo_metadata.h"

namespace wfhost {
namespace {

// A progressive picture may be sent in any number of scans, each a pass
// over every block; a file of thousands of tiny scans costs minutes. No
// encoder writes more than a few dozen.
constexpr int kMostJpegScans = 500;
// What libjpeg itself needs for any picture (its tables, a few rows of
// samples), allowed beyond the cap, which is for what a file makes it keep.
constexpr std::uint64_t kJpegWorkingBytes = 1ULL << 20;

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the innermost Guarded() call, whose frame holds nothing that
// needs destroying. Warnings that mean pixels were lost (corrupt data, data
// that ends before the picture does) are errors here too: a picture is
// decoded completely or not at all. Other warnings (stray bytes between
// segments, an unknown JFIF revision) leave the picture whole and are let
// pass; so is the end of the file where only the end marker is missing,
// which is noted.
struct JpegErrors {
    jpeg_error_mgr manager; // first, so that libjpeg's pointer is ours too
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false;
    bool tooManyScans = false;
    // Set once the pixels are being decoded: the data may end early from
    // then on without a loss when nothing but the end marker is missing.
    bool decoding = false;
    bool endMissing = false;
    bool badProfile = false;
    // libjpeg's own allocations through its public allocators (saved
    // segments, tables), counted against the cap and kJpegWorkingBytes;
    // the large arrays of samples and coefficients are checked before
    // decoding starts.
    std::uint64_t allocated = 0;
    std::uint64_t cap = 0;
    bool overCap = false;
    void *(*allocSmall)(j_common_ptr, int, std::size_t) = nullptr;
    void *(*allocLarge)(j_common_ptr, int, std::size_t) = nullptr;
};

JpegErrors &ErrorsOf(j_common_ptr info) {
    return *reinterpret_cast<JpegErrors *>(info->err);
}

bool LosesPixels(int code) {
    switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void Stop(j_common_ptr info) {
    std::longjmp(ErrorsOf(info).jump, 1);
}

extern "C" void OnJpegError(j_common_ptr info) {
    (*info->err->format_message)(info, ErrorsOf(info).message);
    Stop(info);
}

// The file ended, and libjpeg has put an end marker in its place. In the
// header, or with rows of an arithmetic-coded scan still to come, data is
// missing: arithmetic decoding fills the rest with zeros and never says so.
// A Huffman decoder that needs bits it does not have says so itself
// (JWRN_HIT_MARKER).
bool LostAtTheEnd(j_common_ptr info) {
    if (!ErrorsOf(info).decoding) {
        return true;
    }
    const auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
    return decompress->arith_code != 0 &&
           decompress->input_iMCU_row + 1 < decompress->total_iMCU_rows;
}

extern "C" void OnJpegMessage(j_common_ptr info, int level) {
    JpegErrors &errors = ErrorsOf(info);
    const int code = info->err->msg_code;
    if (level != -1) {
        return;
    }
    if (code == JWRN_JPEG_EOF && info->is_decompressor != 0 && !LostAtTheEnd(info)) {
        errors.endMissing = true;
    } else if (code == JWRN_JPEG_EOF || LosesPixels(code)) {
        // Bits missing after the end of the file: the file was cut short.
        errors.truncated = code == JWRN_JPEG_EOF || errors.endMissing;
        OnJpegError(info);
    } else if (code == JWRN_BOGUS_ICC) {
        errors.badProfile = true;
    }
}

extern "C" void OnJpegOutput(j_common_ptr) {}

// Called before every step of the decoding, scans included.
extern "C" void OnJpegProgress(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostJpegScans) {
        ErrorsOf(info).tooManyScans = true;
        Stop(info);
    }
}

void *Counted(j_common_ptr info, std::size_t size,
              void *(*allocate)(j_common_ptr, int, std::size_t), int pool) {
    JpegErrors &errors = ErrorsOf(info);
    const std::uint64_t limit = errors.cap + kJpegWorkingBytes;
    if (size > limit - std::min(limit, errors.allocated)) {
        errors.allocated += size;
        errors.overCap = true;
        Stop(info);
    }
    errors.allocated += size;
    return allocate(info, pool, size);
}

extern "C" void *CountedSmall(j_common_ptr info, int pool, std::size_t size) {
    return Counted(info, size, ErrorsOf(info).allocSmall, pool);
}

extern "C" void *CountedLarge(j_common_ptr info, int pool, std::size_t size) {
    return Counted(info, size, ErrorsOf(info).allocLarge, pool);
}

void InstallErrors(JpegErrors &errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = OnJpegMessage;
    errors.manager.output_message = OnJpegOutput;
}

// Counts what libjpeg allocates for `info` from now on against `cap`, and
// lets it keep at most `cap` bytes of arrays.
void CountAllocations(jpeg_decompress_struct &info, JpegErrors &errors, std::uint64_t cap) {
    errors.cap = cap;
    errors.allocSmall = info.mem->alloc_small;
    errors.allocLarge = info.mem->alloc_large;
    info.mem->alloc_small = CountedSmall;
    info.mem->alloc_large = CountedLarge;
    info.mem->max_memory_to_use =
        static_cast<long>(std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(LONG_MAX)));
}

// Runs `step`, a few plain calls into libjpeg, with the error jump armed.
// False when libjpeg gave up; the reason is in errors.message.
template <typename Step>
bool Guarded(JpegErrors &errors, Step &&step) {
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    step();
    return true;
}

std::string Reason(const JpegErrors &errors) {
    if (errors.truncated) {
        return "the JPEG data is truncated";
    }
    if (errors.tooManyScans) {
        return "bad JPEG data (more than " + std::to_string(kMostJpegScans) +
               " scans, far more than any encoder writes)";
    }
    return std::string("bad JPEG data (") + errors.message + ")";
}

void ApplyDensity(jpeg_compress_struct &info, const PixelDensity &density) {
    std::uint32_t x = density.x;
    std::uint32_t y = density.y;
    UINT8 unit = 0;
    switch (density.unit) {
    case PixelDensity::Unit::PerInch:
        unit = 1;
        break;
    case PixelDensity::Unit::PerCentimetre:
        unit = 2;
        break;
    case PixelDensity::Unit::PerMetre: {
        // PNG stores dots per inch as the nearest count per metre: give the
        // inches back when they round-trip, else the nearest per centimetre.
        const auto perInch = [](std::uint64_t perMetre) { return (perMetre * 254 + 5000) / 10000; };
        const auto perMetre = [](std::uint64_t inch) { return (inch * 10000 + 127) / 254; };
        if (perMetre(perInch(x)) == x && perMetre(perInch(y)) == y) {
            unit = 1;
            x = static_cast<std::uint32_t>(perInch(x));
            y = static_cast<std::uint32_t>(perInch(y));
        } else {
            unit = 2;
            x = (x + 50) / 100;
            y = (y + 50) / 100;
        }
        break;
    }
    case PixelDensity::Unit::None:
        break;
    }
    if (x == 0 || y == 0 || x > 65535 || y > 65535) {
        return; // JFIF cannot say it: leave the default square pixels
    }
    info.density_unit = unit;
    info.X_density = static_cast<UINT16>(x);
    info.Y_density = static_cast<UINT16>(y);
}

// The signatures that start the APP segments holding metadata.
constexpr std::string_view kExifSignature("Exif\0\0", 6);
constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kXmpExtensionSignature("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr std::string_view kPhotoshopSignature("Photoshop 3.0\0", 14);
// An extended XMP piece: its signature, then the GUID of the whole (32
// hexadecimal digits), the whole's length and the piece's offset in it (32
// bits each, big-endian), then the piece.
constexpr std::size_t kXmpGuidLength = 32;
constexpr std::size_t kXmpPieceHeader = kXmpExtensionSignature.size() + kXmpGuidLength + 8;
// The most a JPEG segment holds after its marker and length.
constexpr std::size_t kSegmentCapacity = 65533;

bool StartsWith(const jpeg_saved_marker_ptr marker, std::string_view signature) {
    return marker->data_length >= signature.size() &&
           std::memcmp(marker->data, signature.data(), signature.size()) == 0;
}

std::uint32_t BigEndian32(const JOCTET *at) {
    return (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
           (static_cast<std::uint32_t>(at[2]) << 8) | static_cast<std::uint32_t>(at[3]);
}

// The extended XMP that `guid` names, joined from its pieces; empty when a
// piece is missing or they disagree on the length.
std::string ExtendedXmp(const jpeg_decompress_struct &info, const std::string &guid) {
    std::vector<jpeg_saved_marker_ptr> pieces;
    std::uint64_t carried = 0;
    std::uint32_t length = 0;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || !StartsWith(marker, kXmpExtensionSignature) ||
            marker->data_length < kXmpPieceHeader ||
            std::memcmp(marker->data + kXmpExtensionSignature.size(), guid.data(),
                        kXmpGuidLength) != 0) {
            continue;
        }
        const std::uint32_t whole = BigEndian32(marker->data + kXmpPieceHeader - 8);
        if (!pieces.empty() && whole != length) {
            return {};
        }
        length = whole;
        pieces.push_back(marker);
        carried += marker->data_length - kXmpPieceHeader;
    }
    // The pieces come from the file, so a length they cover is no larger
    // than what was read.
    if (pieces.empty() || carried < length) {
        return {};
    }
    std::string joined(length, '\0');
    std::uint64_t placed = 0;
    for (const jpeg_saved_marker_ptr piece : pieces) {
        const std::uint32_t offset = BigEndian32(piece->data + kXmpPieceHeader - 4);
        const std::size_t size = piece->data_length - kXmpPieceHeader;
        if (offset > length || size > length - offset) {
            return {};
        }
        std::memcpy(joined.data() + offset, piece->data + kXmpPieceHeader, size);
        placed += size;
    }
    return placed >= length ? joined : std::string();
}

// The IPTC records of the Photoshop resources that the APP13 segments
// carry between them.
std::vector<std::uint8_t> IptcRecords(const jpeg_decompress_struct &info) {
    std::vector<std::uint8_t> resources;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 13 && StartsWith(marker, kPhotoshopSignature)) {
            resources.insert(resources.end(), marker->data + kPhotoshopSignature.size(),
                             marker->data + marker->data_length);
        }
    }
    return IptcOfPhotoshopResources(resources);
}

// EXIF, XMP (with its extension) and IPTC from the saved segments; the
// first of each kind counts.
void ReadPhotoMetadata(const jpeg_decompress_struct &info, PictureMetadata &metadata) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1) {
            continue;
        }
        if (metadata.exif.empty() && StartsWith(marker, kExifSignature)) {
            metadata.exif.assign(marker->data + kExifSignature.size(),
                                 marker->data + marker->data_length);
        } else if (metadata.xmp.empty() && StartsWith(marker, kXmpSignature)) {
            metadata.xmp.assign(reinterpret_cast<const char *>(marker->data) + kXmpSignature.size(),
                                marker->data_length - kXmpSignature.size());
        }
    }
    const std::string guid = ExtendedXmpGuid(metadata.xmp);
    if (!guid.empty()) {
        metadata.xmpExtension = ExtendedXmp(info, guid);
    }
    metadata.iptc = IptcRecords(info);
}

} // namespace

struct JpegReader::State {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    bool created = false;
    bool started = false;
    std::string context;
    int nextRow = 0;
    // CMYK pictures: each row decoded into `inks`, then converted.
    std::unique_ptr<ColourConversion> cmyk;
    std::vector<JSAMPLE> inks;

    ~State() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
    jpeg_progress_mgr progress{};

    [[noreturn]] void fail() const {
        if (errors.overCap) {
            throw MemoryCapError(context + "decoding the JPEG data", errors.allocated, errors.cap);
        }
        throw Error(context + Reason(errors));
    }

    void convertFromCmyk(PictureMetadata &metadata, std::vector<std::string> &notes);

    // The size libjpeg will decode at, into `format`.
    void outputSize(PictureFormat &format) {
        if (!Guarded(errors, [&] { jpeg_calc_output_dimensions(&info); })) {
            fail();
        }
        format.width = static_cast<int>(info.output_width);
        format.height = static_cast<int>(info.output_height);
        format.channels = cmyk ? 3 : info.output_components;
        format.bitDepth = 8;
    }

    // Decoding starts with the first row read, once its scale is settled.
    void start() {
        if (started) {
            return;
        }
        errors.decoding = true;
        if (!Guarded(errors, [&] { jpeg_start_decompress(&info); })) {
            fail();
        }
        if (cmyk) {
            inks.resize(static_cast<std::size_t>(info.output_width) * 4);
        }
        started = true;
    }

    // The next `count` rows, `rowBytes` apart.
    void readScanlines(std::uint8_t *rows, int count, std::size_t rowBytes) {
        bool complete = true;
        for (int row = 0; row < count && complete; ++row) {
            std::uint8_t *out = rows + static_cast<std::size_t>(row) * rowBytes;
            JSAMPROW at = cmyk ? inks.data() : out;
            if (!Guarded(errors, [&] { complete = jpeg_read_scanlines(&info, &at, 1) == 1; })) {
                fail();
            }
            if (cmyk && complete) {
                cmyk->convert(inks.data(), out, info.output_width);
            }
        }
        if (!complete) {
            throw Error(context + "the JPEG data is truncated");
        }
    }

    // Opens the decompressor on `stream` and reads the header, with the
    // APP1 (EXIF, XMP), APP2 (ICC) and APP13 (IPTC) segments kept.
    void readHeader(std::FILE *stream, std::uint64_t memoryCap) {
        info.err = &errors.manager;
        InstallErrors(errors);
        int header = JPEG_HEADER_OK;
        if (!Guarded(errors, [&] {
                jpeg_create_decompress(&info);
                created = true;
                // libjpeg's own allocations stay under the cap too.
                CountAllocations(info, errors, memoryCap);
                progress.progress_monitor = OnJpegProgress;
                info.progress = &progress;
                jpeg_stdio_src(&info, stream);
                for (const int app : {1, 2, 13}) {
                    jpeg_save_markers(&info, JPEG_APP0 + app, 0xFFFF);
                }
                header = jpeg_read_header(&info, TRUE);
            })) {
            if (errors.manager.msg_code == JERR_NO_SOI ||
                errors.manager.msg_code == JERR_INPUT_EMPTY) {
                throw Error(context + "not a JPEG file");
            }
            fail();
        }
        if (header != JPEG_HEADER_OK) {
            throw Error(context + "the JPEG data holds no picture");
        }
    }

    // The ICC profile, however many APP2 segments it spans.
    void readProfile(PictureMetadata &metadata) {
        JOCTET *profile = nullptr;
        unsigned int profileSize = 0;
        if (!Guarded(errors, [&] { jpeg_read_icc_profile(&info, &profile, &profileSize); })) {
            fail();
        }
        if (profile != nullptr) {
            metadata.iccProfile =
                IccProfile{"", std::vector<std::uint8_t>(profile, profile + profileSize)};
            std::free(profile);
        }
    }

    // Reads what follows the last row up to the end marker, and notes an
    // end marker that is missing.
    void finish(std::vector<std::string> &notes) {
        if (!Guarded(errors, [&] { jpeg_finish_decompress(&info); })) {
            fail();
        }
        if (errors.endMissing) {
            notes.emplace_back("the JPEG data ends without its end marker (EOI)");
        }
    }
};

namespace {

// Asks for 8-bit gray or RGB samples, whichever the file holds.
void ChooseSamples(jpeg_decompress_struct &info, const std::string &context) {
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        info.out_color_space = JCS_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK; // converted to RGB as it is read
        break;
    default:
        throw Error(context + "the JPEG colour space is not supported");
    }
    info.dct_method = JDCT_ISLOW;
}

// The JFIF density, when it says more than "square pixels"; else the one
// the EXIF block declares, if any.
std::optional<PixelDensity> Density(const jpeg_decompress_struct &info,
                                    const PictureMetadata &metadata) {
    if (!info.saw_JFIF_marker || info.X_density == 0 || info.Y_density == 0 ||
        (info.density_unit == 0 && info.X_density == info.Y_density)) {
        return ReadExifFacts(metadata.exif).density;
    }
    PixelDensity density;
    density.unit = info.density_unit == 1   ? PixelDensity::Unit::PerInch
                   : info.density_unit == 2 ? PixelDensity::Unit::PerCentimetre
                                            : PixelDensity::Unit::None;
    density.x = info.X_density;
    density.y = info.Y_density;
    return density;
}

// Refuses a picture whose decoding would hold more than the cap: a
// progressive picture keeps every DCT coefficient (two bytes each) until its
// last scan.
void CheckHeldMemory(jpeg_decompress_struct &info, std::uint64_t memoryCap,
                     const std::string &context) {
    const std::uint64_t width = info.image_width;
    const std::uint64_t height = info.image_height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension) {
        throw Error(context + "picture size " + size + " is not supported");
    }
    const auto channels = static_cast<unsigned>(info.out_color_space == JCS_CMYK  ? 4
                                                : info.out_color_space == JCS_RGB ? 3
                                                                                  : 1);
    const std::uint64_t samples = width * height * channels;
    const std::uint64_t held = jpeg_has_multiple_scans(&info) ? 2 * samples : 0;
    CheckMemoryCap(context + "decoding the " + size + " JPEG picture", held, memoryCap);
}

} // namespace

// Sets the reader up to hand out CMYK as sRGB: through the picture's CMYK
// profile, else (with a note) by the generic formula. Photoshop's files,
// told by their Adobe segment, store inverted inks.
void JpegReader::State::convertFromCmyk(PictureMetadata &metadata,
                                        std::vector<std::string> &notes) {
    State &s = *this;
    const bool inverted = s.info.saw_Adobe_marker != 0;
    if (metadata.iccProfile) {
        try {
            s.cmyk = ColourConversion::FromCmyk(&metadata.iccProfile->data, inverted);
        } catch (const Error &error) {
            notes.push_back(std::string("CMYK converted to sRGB without its colour profile (") +
                            error.what() + "); colours may be off");
        }
    } else {
        notes.push_back("CMYK with no colour profile, converted to sRGB by the generic "
                        "formula; colours may be off");
    }
    if (!s.cmyk) {
        s.cmyk = ColourConversion::FromCmyk(nullptr, inverted);
    }
    metadata = SrgbMetadata(metadata);
}

JpegReader::JpegReader(std::FILE *stream, std::uint64_t memoryCap, std::string context)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.context = std::move(context);
    jpeg_decompress_struct &info = s.info;
    s.readHeader(stream, memoryCap);
    ChooseSamples(info, s.context);
    s.readProfile(metadata_);
    ReadPhotoMetadata(info, metadata_);
    metadata_.density = Density(info, metadata_);
    if (s.errors.badProfile) {
        notes_.emplace_back("dropped a corrupt ICC profile");
    }
    CheckHeldMemory(info, memoryCap, s.context);
    if (info.out_color_space == JCS_CMYK) {
        s.convertFromCmyk(metadata_, notes_);
    }
    s.outputSize(format_);
}

JpegReader::~JpegReader() = default;

void JpegReader::shrinkOnLoad(int minWidth, int minHeight) {
    State &s = *state_;
    if (s.started) {
        throw InternalError("a JPEG shrunk on load after its first row");
    }
    const auto keeps = [](JDIMENSION size, unsigned denominator, int least) {
        return (size + denominator - 1) / denominator >=
               static_cast<JDIMENSION>(std::max(least, 1));
    };
    for (const unsigned denominator : {8U, 4U, 2U}) {
        if (keeps(s.info.image_width, denominator, minWidth) &&
            keeps(s.info.image_height, denominator, minHeight)) {
            s.info.scale_num = 1;
            s.info.scale_denom = denominator;
            s.outputSize(format_);
            return;
        }
    }
}

void JpegReader::readRows(std::uint8_t *rows, int count) {
    State &s = *state_;
    if (count < 0 || s.nextRow + count > format_.height) {
        throw InternalError("read past the last row of a JPEG");
    }
    s.start();
    s.readScanlines(rows, count, format_.rowBytes());
    s.nextRow += count;
    if (s.nextRow == format_.height && count > 0) {
        s.finish(notes_);
    }
}

namespace {

// An APP segment to write: its marker and its body.
struct Segment {
    int marker;
    std::vector<JOCTET> body;
};

} // namespace

struct JpegWriter::State {
    jpeg_compress_struct info{};
    JpegErrors errors;
    bool created = false;
    bool started = false;
    std::string context;
    std::vector<JSAMPLE> row; // one row converted to what JPEG holds
    int written = 0;
    // What goes out with the header, once the first band comes.
    std::vector<Segment> segments;
    std::vector<std::uint8_t> profile;

    // Starts the compressor and writes the header with the metadata. Only
    // libjpeg calls: this runs under Guarded.
    void start() {
        jpeg_start_compress(&info, TRUE);
        for (const Segment &segment : segments) {
            jpeg_write_marker(&info, segment.marker, segment.body.data(),
                              static_cast<unsigned int>(segment.body.size()));
        }
        if (!profile.empty()) {
            jpeg_write_icc_profile(&info, profile.data(),
                                   static_cast<unsigned int>(profile.size()));
        }
        started = true;
    }

    ~State() {
        if (created) {
            jpeg_destroy_compress(&info);
        }
    }
    [[noreturn]] void fail() const {
        throw Error(context + "cannot encode JPEG (" + errors.message + ")");
    }
};

namespace {

// Converts one row of `format` to 8-bit gray or RGB: 16-bit samples rounded
// to 8 bits, colour with alpha flattened onto white.
void ToJpegRow(const PictureFormat &format, const std::uint8_t *source, JSAMPLE *out) {
    const int colours = format.channels >= 3 ? 3 : 1;
    const auto channels = static_cast<std::size_t>(format.channels);
    const bool wide = format.bitDepth == 16;
    const std::uint32_t max = wide ? 65535U : 255U;
    const auto sample = [&](std::size_t index) -> std::uint32_t {
        if (wide) {
            std::uint16_t value = 0;
            std::memcpy(&value, source + 2 * index, 2);
            return value;
        }
        return source[index];
    };
    for (std::size_t x = 0; x < static_cast<std::size_t>(format.width); ++x) {
        const std::size_t pixel = x * channels;
        const std::uint32_t alpha = format.hasAlpha() ? sample(pixel + channels - 1) : max;
        for (int c = 0; c < colours; ++c) {
            const std::uint64_t value = sample(pixel + static_cast<std::size_t>(c));
            // value * alpha + white * (1 - alpha), in units of max, rounded.
            const std::uint64_t flat =
                (value * alpha + static_cast<std::uint64_t>(max) * (max - alpha) + max / 2) / max;
            out[x * static_cast<std::size_t>(colours) + static_cast<std::size_t>(c)] =
                static_cast<JSAMPLE>(wide ? (flat * 255 + 32767) / 65535 : flat);
        }
    }
}

// Refuses what JPEG cannot hold: more than 65535 pixels a side.
void CheckEncodable(const PictureFormat &format, int quality, const std::string &context) {
    if (format.channels < 1 || format.channels > 4 ||
        (format.bitDepth != 8 && format.bitDepth != 16)) {
        throw InternalError("cannot encode a JPEG from " + std::to_string(format.channels) +
                            " channels of " + std::to_string(format.bitDepth) + " bits");
    }
    if (quality < kMinJpegQuality || quality > kMaxJpegQuality) {
        throw InternalError("JPEG quality " + std::to_string(quality));
    }
    if (format.width < 1 || format.height < 1 || format.width > 65535 || format.height > 65535) {
        throw Error(context + "JPEG cannot hold a " + std::to_string(format.width) + "x" +
                    std::to_string(format.height) + " picture (at most 65535 pixels a side)");
    }
}

// The compressor's settings: accurate DCT, optimised Huffman tables, the
// chroma resolution asked for or chosen from the quality, progressive scans
// when asked, the density. Only libjpeg calls: this may run under Guarded.
void SetUp(jpeg_compress_struct &info, const PictureFormat &format, int quality,
           const JpegOptions &options, const PictureMetadata &metadata) {
    const bool colour = format.channels >= 3;
    info.image_width = static_cast<JDIMENSION>(format.width);
    info.image_height = static_cast<JDIMENSION>(format.height);
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    info.dct_method = JDCT_ISLOW;
    const ChromaSubsampling chroma = options.subsampling.value_or(
        quality >= 90 ? ChromaSubsampling::Full444 : ChromaSubsampling::Quarter420);
    if (colour) {
        // The luma's sampling factors against the chroma's 1x1.
        info.comp_info[0].h_samp_factor = chroma == ChromaSubsampling::Full444 ? 1 : 2;
        info.comp_info[0].v_samp_factor = chroma == ChromaSubsampling::Quarter420 ? 2 : 1;
    }
    if (options.progressive) {
        jpeg_simple_progression(&info);
    }
    if (metadata.density) {
        ApplyDensity(info, *metadata.density);
    }
}

Segment SignedSegment(int marker, std::string_view signature, const void *data, std::size_t size) {
    Segment segment{marker, std::vector<JOCTET>(signature.begin(), signature.end())};
    const auto *bytes = static_cast<const JOCTET *>(data);
    segment.body.insert(segment.body.end(), bytes, bytes + size);
    return segment;
}

void AppendBigEndian32(std::vector<JOCTET> &out, std::size_t value) {
    for (const int shift : {24, 16, 8, 0}) {
        out.push_back(static_cast<JOCTET>(value >> shift));
    }
}

// Whether a block of `size` bytes fits in one segment after `signature`.
bool FitsInSegment(std::size_t size, std::string_view signature) {
    return size <= kSegmentCapacity - signature.size();
}

// The XMP packet in one APP1 segment, and its extension, if it has one that
// the packet names, in as many more as it needs. A packet too large for a
// segment has no place in a JPEG.
void AddXmp(std::vector<Segment> &segments, const PictureMetadata &metadata) {
    const std::string &xmp = metadata.xmp;
    if (xmp.empty() || !FitsInSegment(xmp.size(), kXmpSignature)) {
        return;
    }
    segments.push_back(SignedSegment(JPEG_APP0 + 1, kXmpSignature, xmp.data(), xmp.size()));
    const std::string &extension = metadata.xmpExtension;
    const std::string guid = extension.empty() ? std::string() : ExtendedXmpGuid(xmp);
    if (guid.empty() || extension.size() > UINT32_MAX) {
        return;
    }
    constexpr std::size_t kPiece = kSegmentCapacity - kXmpPieceHeader;
    for (std::size_t offset = 0; offset < extension.size(); offset += kPiece) {
        Segment piece =
            SignedSegment(JPEG_APP0 + 1, kXmpExtensionSignature, guid.data(), guid.size());
        AppendBigEndian32(piece.body, extension.size());
        AppendBigEndian32(piece.body, offset);
        const std::size_t size = std::min(kPiece, extension.size() - offset);
        piece.body.insert(piece.body.end(), extension.begin() + static_cast<std::ptrdiff_t>(offset),
                          extension.begin() + static_cast<std::ptrdiff_t>(offset + size));
        segments.push_back(std::move(piece));
    }
}

// The segments that carry EXIF, XMP and IPTC, in the order they are
// written. The ICC profile goes through libjpeg's own writer. A block too
// large for its segments is left out.
std::vector<Segment> PhotoSegments(const PictureMetadata &metadata) {
    std::vector<Segment> segments;
    const std::vector<std::uint8_t> &exif = metadata.exif;
    if (!exif.empty() && FitsInSegment(exif.size(), kExifSignature)) {
        segments.push_back(SignedSegment(JPEG_APP0 + 1, kExifSignature, exif.data(), exif.size()));
    }
    AddXmp(segments, metadata);
    if (!metadata.iptc.empty()) {
        // Photoshop's resources may run on from one APP13 segment to the
        // next, each starting with the signature again.
        const std::vector<std::uint8_t> resources = PhotoshopResourcesOfIptc(metadata.iptc);
        constexpr std::size_t kPiece = kSegmentCapacity - kPhotoshopSignature.size();
        for (std::size_t offset = 0; offset < resources.size(); offset += kPiece) {
            segments.push_back(SignedSegment(JPEG_APP0 + 13, kPhotoshopSignature,
                                             resources.data() + offset,
                                             std::min(kPiece, resources.size() - offset)));
        }
    }
    return segments;
}

} // namespace

std::vector<std::string> JpegMetadataLeftOut(const PictureMetadata &metadata) {
    std::vector<std::string> notes;
    const auto note = [&](const std::string &what, std::size_t size) {
        notes.push_back(what + " (" + FormatMemorySize(size) +
                        ") is larger than a JPEG segment holds and is left out");
    };
    if (!metadata.exif.empty() && !FitsInSegment(metadata.exif.size(), kExifSignature)) {
        note("its EXIF", metadata.exif.size());
    }
    if (!metadata.xmp.empty() && !FitsInSegment(metadata.xmp.size(), kXmpSignature)) {
        note("its XMP packet", metadata.xmp.size());
    }
    return notes;
}

JpegWriter::JpegWriter(std::FILE *stream, const PictureFormat &format,
                       const PictureMetadata &metadata, int quality, std::string context,
                       const JpegOptions &options)
    : PictureWriter(format), state_(std::make_unique<State>()) {
    State &s = *state_;
    s.context = std::move(context);
    CheckEncodable(format, quality, s.context);
    s.row.resize(static_cast<std::size_t>(format.width) * (format.channels >= 3 ? 3U : 1U));
    jpeg_compress_struct &info = s.info;
    info.err = &s.errors.manager;
    InstallErrors(s.errors);
    if (metadata.iccProfile) {
        s.profile = metadata.iccProfile->data;
    }
    s.segments = PhotoSegments(metadata);
    // The compressor starts with the first band: its coefficients, held to
    // the end, are then allocated after a resize has checked them.
    if (!Guarded(s.errors, [&] {
            jpeg_create_compress(&info);
            s.created = true;
            jpeg_stdio_dest(&info, stream);
            SetUp(info, format, quality, options, metadata);
        })) {
        s.fail();
    }
}

JpegWriter::~JpegWriter() = default;

EncodingBytes JpegWriter::encodingBytes(int) const {
    // With optimised Huffman tables (or several scans) libjpeg keeps every
    // block of DCT coefficients until the end: each component's blocks,
    // rounded up to whole MCUs. Beside them it holds a row of blocks of
    // samples for each component, a few rows before downsampling, and
    // tables (colour conversion, quantisation, Huffman statistics) of a few
    // KiB each.
    constexpr std::uint64_t kTables = 64 * 1024;
    const jpeg_compress_struct &info = state_->info;
    int maxH = 1;
    int maxV = 1;
    for (int c = 0; c < info.num_components; ++c) {
        maxH = std::max(maxH, info.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, info.comp_info[c].v_samp_factor);
    }
    // A component's blocks along a side of `pixels`, unrounded.
    const auto blocks = [](std::uint64_t pixels, int factor, int maxFactor) {
        const auto perBlock = static_cast<std::uint64_t>(maxFactor) * DCTSIZE;
        return (pixels * static_cast<unsigned>(factor) + perBlock - 1) / perBlock;
    };
    const auto roundUp = [](std::uint64_t count, int factor) {
        const auto step = static_cast<std::uint64_t>(factor);
        return (count + step - 1) / step * step;
    };
    EncodingBytes bytes;
    bytes.held = kTables;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        const std::uint64_t across = blocks(info.image_width, component.h_samp_factor, maxH);
        const std::uint64_t down = blocks(info.image_height, component.v_samp_factor, maxV);
        const std::uint64_t rowBytes = across * DCTSIZE;
        bytes.held += roundUp(across, component.h_samp_factor) *
                          roundUp(down, component.v_samp_factor) * sizeof(JBLOCK) +
                      static_cast<std::uint64_t>(component.v_samp_factor) * DCTSIZE * rowBytes +
                      static_cast<std::uint64_t>(maxV) * rowBytes *
                          static_cast<unsigned>(maxH / component.h_samp_factor);
    }
    return bytes;
}

void JpegWriter::writeBand(const RowBand &band, std::unique_ptr<EncodedBand>) {
    State &s = *state_;
    if (band.first != s.written || band.count < 0 || band.first + band.count > format_.height) {
        throw InternalError("JPEG bands written out of order");
    }
    const std::size_t rowBytes = format_.rowBytes();
    // 8-bit gray and RGB are what JPEG holds already: the rows go to libjpeg
    // as they are (it only reads them).
    const bool asTheyAre = format_.bitDepth == 8 && !format_.hasAlpha();
    if (!Guarded(s.errors, [&] {
            if (!s.started) {
                s.start();
            }
            for (int row = 0; row < band.count; ++row) {
                const std::uint8_t *samples = band.rows + static_cast<std::size_t>(row) * rowBytes;
                JSAMPROW at = s.row.data();
                if (asTheyAre) {
                    at = const_cast<JSAMPROW>(samples);
                } else {
                    ToJpegRow(format_, samples, s.row.data());
                }
                jpeg_write_scanlines(&s.info, &at, 1);
            }
        })) {
        s.fail();
    }
    s.written += band.count;
}

void JpegWriter::finish(const PictureMetadata &) {
    State &s = *state_;
    if (s.written != format_.height) {
        throw InternalError("JPEG finished before its last row");
    }
    if (!Guarded(s.errors, [&] { jpeg_finish_compress(&s.info); })) {
        s.fail();
    }
}

} // namespace wfhost
