#include "jpeg_io.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

// jpeglib.h needs the standard definitions before it.
#include <jpeglib.h>

#include <jerror.h>

#include "error.h"
#include "image.h"
#include "memory_cap.h"

namespace wfhost {
namespace {

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the innermost Guarded() call, whose frame holds nothing that
// needs destroying. Warnings that mean pixels were lost (the data ends early
// or is corrupt) are errors here too: a picture is decoded completely or
// not at all. Other warnings (stray bytes between segments, an unknown JFIF
// revision) leave the picture whole and are let pass.
struct JpegErrors {
    jpeg_error_mgr manager; // first, so that libjpeg's pointer is ours too
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false;
};

bool LosesPixels(int code) {
    switch (code) {
    case JWRN_JPEG_EOF:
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

extern "C" void OnJpegError(j_common_ptr info) {
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

extern "C" void OnJpegMessage(j_common_ptr info, int level) {
    if (level == -1 && LosesPixels(info->err->msg_code)) {
        reinterpret_cast<JpegErrors *>(info->err)->truncated = info->err->msg_code == JWRN_JPEG_EOF;
        OnJpegError(info);
    }
}

extern "C" void OnJpegOutput(j_common_ptr) {}

void InstallErrors(JpegErrors &errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = OnJpegMessage;
    errors.manager.output_message = OnJpegOutput;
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
    return std::string("bad JPEG data (") + errors.message + ")";
}

std::uint32_t ReadNumber(const std::uint8_t *at, int bytes, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const std::uint32_t byte = at[bigEndian ? i : bytes - 1 - i];
        value = (value << 8) | byte;
    }
    return value;
}

// Where source pixel (x, y) of a width x height picture lands in a picture
// turned upright from EXIF orientation 1 to 8 (the turned picture is
// height x width for 5 to 8).
std::pair<int, int> Turned(int orientation, int x, int y, int width, int height) {
    switch (orientation) {
    case 2:
        return {width - 1 - x, y}; // mirrored
    case 3:
        return {width - 1 - x, height - 1 - y}; // upside down
    case 4:
        return {x, height - 1 - y}; // mirrored upside down
    case 5:
        return {y, x}; // transposed
    case 6:
        return {height - 1 - y, x}; // stored a quarter turn anticlockwise
    case 7:
        return {height - 1 - y, width - 1 - x}; // transversed
    case 8:
        return {y, width - 1 - x}; // stored a quarter turn clockwise
    default:
        return {x, y};
    }
}

bool Transposes(int orientation) {
    return orientation >= 5;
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
    case PixelDensity::Unit::PerMetre:
        unit = 2;
        x = (x + 50) / 100;
        y = (y + 50) / 100;
        break;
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

} // namespace

int ExifOrientation(const std::uint8_t *segment, std::size_t size) {
    static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    constexpr std::size_t kHeader = sizeof kExif;
    if (size < kHeader + 8 || std::memcmp(segment, kExif, kHeader) != 0) {
        return 1;
    }
    const std::uint8_t *tiff = segment + kHeader;
    const std::size_t length = size - kHeader;
    bool bigEndian = false;
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        bigEndian = true;
    } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
        return 1;
    }
    if (ReadNumber(tiff + 2, 2, bigEndian) != 42) {
        return 1;
    }
    const std::uint32_t directory = ReadNumber(tiff + 4, 4, bigEndian);
    if (directory > length - 2) {
        return 1;
    }
    const std::uint32_t entries = ReadNumber(tiff + directory, 2, bigEndian);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + static_cast<std::size_t>(i) * 12;
        if (at + 12 > length) {
            return 1;
        }
        const std::uint32_t tag = ReadNumber(tiff + at, 2, bigEndian);
        const std::uint32_t type = ReadNumber(tiff + at + 2, 2, bigEndian);
        const std::uint32_t count = ReadNumber(tiff + at + 4, 4, bigEndian);
        constexpr std::uint32_t kOrientationTag = 0x0112;
        constexpr std::uint32_t kShort = 3;
        if (tag == kOrientationTag && type == kShort && count == 1) {
            const std::uint32_t value = ReadNumber(tiff + at + 8, 2, bigEndian);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

struct JpegReader::State {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    bool created = false;
    std::string context;
    int orientation = 1;
    // The whole turned picture when the orientation needs one, served from
    // `nextRow` on.
    std::vector<std::uint8_t> turned;
    int nextRow = 0;

    ~State() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
    [[noreturn]] void fail() const { throw Error(context + Reason(errors)); }

    // The next `count` rows as stored, `rowBytes` apart.
    void readScanlines(std::uint8_t *rows, int count, std::size_t rowBytes) {
        bool complete = true;
        if (!Guarded(errors, [&] {
                for (int row = 0; row < count && complete; ++row) {
                    JSAMPROW at = rows + static_cast<std::size_t>(row) * rowBytes;
                    complete = jpeg_read_scanlines(&info, &at, 1) == 1;
                }
            })) {
            fail();
        }
        if (!complete) {
            throw Error(context + "the JPEG data is truncated");
        }
    }

    // Opens the decompressor on `stream` and reads the header, with the APP1
    // (EXIF) and APP2 (ICC) segments kept.
    void readHeader(std::FILE *stream, std::uint64_t memoryCap) {
        info.err = &errors.manager;
        InstallErrors(errors);
        int header = JPEG_HEADER_OK;
        if (!Guarded(errors, [&] {
                jpeg_create_decompress(&info);
                created = true;
                // libjpeg's own allocations stay under the cap too.
                info.mem->max_memory_to_use = static_cast<long>(
                    std::min<std::uint64_t>(memoryCap, static_cast<std::uint64_t>(LONG_MAX)));
                jpeg_stdio_src(&info, stream);
                jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
                jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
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

    // Decodes the stored picture whole into `turned`, upright: a picture of
    // `upright` format.
    void decodeTurned(const PictureFormat &upright) {
        const int width = static_cast<int>(info.output_width);
        const int height = static_cast<int>(info.output_height);
        const auto channels = static_cast<std::size_t>(upright.channels);
        const std::size_t storedRow = static_cast<std::size_t>(width) * channels;
        SampleBuffer<std::uint8_t> stored(storedRow * static_cast<std::size_t>(height));
        readScanlines(stored.data(), height, storedRow);
        turned.resize(stored.size());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto [tx, ty] = Turned(orientation, x, y, width, height);
                std::memcpy(turned.data() + static_cast<std::size_t>(ty) * upright.rowBytes() +
                                static_cast<std::size_t>(tx) * channels,
                            stored.data() + static_cast<std::size_t>(y) * storedRow +
                                static_cast<std::size_t>(x) * channels,
                            channels);
            }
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
        throw Error(context + "CMYK JPEG pictures are not supported");
    default:
        throw Error(context + "the JPEG colour space is not supported");
    }
    info.dct_method = JDCT_ISLOW;
}

int SavedOrientation(const jpeg_decompress_struct &info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) {
            const int orientation = ExifOrientation(marker->data, marker->data_length);
            if (orientation != 1) {
                return orientation;
            }
        }
    }
    return 1;
}

// The JFIF density, when it says more than "square pixels", on the axes of
// the picture turned upright.
std::optional<PixelDensity> JfifDensity(const jpeg_decompress_struct &info, int orientation) {
    if (!info.saw_JFIF_marker || info.X_density == 0 || info.Y_density == 0 ||
        (info.density_unit == 0 && info.X_density == info.Y_density)) {
        return std::nullopt;
    }
    PixelDensity density;
    density.unit = info.density_unit == 1   ? PixelDensity::Unit::PerInch
                   : info.density_unit == 2 ? PixelDensity::Unit::PerCentimetre
                                            : PixelDensity::Unit::None;
    density.x = info.X_density;
    density.y = info.Y_density;
    if (Transposes(orientation)) {
        std::swap(density.x, density.y);
    }
    return density;
}

// Refuses a picture whose decoding would hold more than the cap: a
// progressive picture keeps every DCT coefficient (two bytes each) until its
// last scan; a turned one is decoded whole before its first row can be
// handed out.
void CheckHeldMemory(jpeg_decompress_struct &info, int orientation, std::uint64_t memoryCap,
                     const std::string &context) {
    const std::uint64_t width = info.image_width;
    const std::uint64_t height = info.image_height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension) {
        throw Error(context + "picture size " + size + " is not supported");
    }
    const auto channels = static_cast<unsigned>(info.out_color_space == JCS_RGB ? 3 : 1);
    const std::uint64_t samples = width * height * channels;
    const std::uint64_t held =
        (jpeg_has_multiple_scans(&info) ? 2 * samples : 0) + (orientation != 1 ? 2 * samples : 0);
    CheckMemoryCap(context + "decoding the " + size + " JPEG picture", held, memoryCap);
}

} // namespace

JpegReader::JpegReader(std::FILE *stream, std::uint64_t memoryCap, std::string context)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.context = std::move(context);
    jpeg_decompress_struct &info = s.info;
    s.readHeader(stream, memoryCap);
    ChooseSamples(info, s.context);
    s.orientation = SavedOrientation(info);
    s.readProfile(metadata_);
    if (const std::optional<PixelDensity> density = JfifDensity(info, s.orientation)) {
        metadata_.density = *density;
    }
    CheckHeldMemory(info, s.orientation, memoryCap, s.context);
    if (!Guarded(s.errors, [&] { jpeg_start_decompress(&info); })) {
        s.fail();
    }
    format_.width = static_cast<int>(info.output_width);
    format_.height = static_cast<int>(info.output_height);
    format_.channels = info.output_components;
    format_.bitDepth = 8;
    if (Transposes(s.orientation)) {
        std::swap(format_.width, format_.height);
    }
}

JpegReader::~JpegReader() = default;

void JpegReader::readRows(std::uint8_t *rows, int count) {
    State &s = *state_;
    const std::size_t rowBytes = format_.rowBytes();
    if (count < 0 || s.nextRow + count > format_.height) {
        throw InternalError("read past the last row of a JPEG");
    }
    if (s.orientation == 1) {
        s.readScanlines(rows, count, rowBytes);
        s.nextRow += count;
        return;
    }
    if (s.turned.empty()) {
        s.decodeTurned(format_);
    }
    std::memcpy(rows, s.turned.data() + static_cast<std::size_t>(s.nextRow) * rowBytes,
                static_cast<std::size_t>(count) * rowBytes);
    s.nextRow += count;
}

struct JpegWriter::State {
    jpeg_compress_struct info{};
    JpegErrors errors;
    bool created = false;
    std::string context;
    std::vector<JSAMPLE> row; // one row converted to what JPEG holds
    int written = 0;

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

// The compressor's settings: accurate DCT, optimised Huffman tables, full
// chroma resolution from quality 90 up, the density. Only libjpeg calls:
// this may run under Guarded.
void SetUp(jpeg_compress_struct &info, const PictureFormat &format, int quality,
           const PictureMetadata &metadata) {
    const bool colour = format.channels >= 3;
    info.image_width = static_cast<JDIMENSION>(format.width);
    info.image_height = static_cast<JDIMENSION>(format.height);
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    info.dct_method = JDCT_ISLOW;
    if (colour && quality >= 90) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    if (metadata.density) {
        ApplyDensity(info, *metadata.density);
    }
}

} // namespace

JpegWriter::JpegWriter(std::FILE *stream, const PictureFormat &format,
                       const PictureMetadata &metadata, int quality, std::string context)
    : PictureWriter(format), state_(std::make_unique<State>()) {
    State &s = *state_;
    s.context = std::move(context);
    CheckEncodable(format, quality, s.context);
    s.row.resize(static_cast<std::size_t>(format.width) * (format.channels >= 3 ? 3U : 1U));
    jpeg_compress_struct &info = s.info;
    info.err = &s.errors.manager;
    InstallErrors(s.errors);
    const std::vector<std::uint8_t> *profile =
        metadata.iccProfile ? &metadata.iccProfile->data : nullptr;
    if (!Guarded(s.errors, [&] {
            jpeg_create_compress(&info);
            s.created = true;
            jpeg_stdio_dest(&info, stream);
            SetUp(info, format, quality, metadata);
            jpeg_start_compress(&info, TRUE);
            if (profile != nullptr && !profile->empty()) {
                jpeg_write_icc_profile(&info, profile->data(),
                                       static_cast<unsigned int>(profile->size()));
            }
        })) {
        s.fail();
    }
}

JpegWriter::~JpegWriter() = default;

void JpegWriter::writeBand(const RowBand &band, std::unique_ptr<EncodedBand>) {
    State &s = *state_;
    if (band.first != s.written || band.count < 0 || band.first + band.count > format_.height) {
        throw InternalError("JPEG bands written out of order");
    }
    const std::size_t rowBytes = format_.rowBytes();
    if (!Guarded(s.errors, [&] {
            for (int row = 0; row < band.count; ++row) {
                ToJpegRow(format_, band.rows + static_cast<std::size_t>(row) * rowBytes,
                          s.row.data());
                JSAMPROW at = s.row.data();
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
