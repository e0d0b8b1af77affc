/*
 * Gathers bands of rows into one interleaved RGB or RGBA libheif image, then encodes it as AVIF or
 * HEIC. The constructor stores the inputs and checks that an encoder exists; the first writeBand()
 * allocates the image, and finish() encodes it, attaches metadata and writes the file. Bands must
 * follow each other from row 0 without gaps, which the row count in State enforces. Errors that
 * check() receives from libheif become Error exceptions starting with the caller's context.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <libheif/heif.h>

#include "error.h"
#include "heif_handles.h"
#include "heif_io.h"

namespace wfhost {
namespace {

// What 16-bit samples are written as: 10 bits in HEIC (x265's main 10),
// 12 in AVIF, since this aom refuses or aborts on 10-bit alpha and on
// 10-bit full-resolution colour.
int WideBits(const HeifSettings &settings) {
    return settings.av1 ? 12 : 10;
}

// Receives the finished file data from libheif; `stream` is the user pointer that finish() hands
// to heif_context_write. A short write is reported as an error, which check() there turns into an
// exception.
heif_error WriteBytes(heif_context *, const void *data, std::size_t size, void *stream) {
    if (std::fwrite(data, 1, size, static_cast<std::FILE *>(stream)) != size) {
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                "cannot write the file"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Sample `index` of a row of `format`, on 0..255 or, for 16 bits, on
// 0..2^wideBits-1.
unsigned Sample(const PictureFormat &format, int wideBits, const std::uint8_t *row,
                std::size_t index) {
    if (format.bitDepth == 16) {
        // Copied bytewise because the row pointer carries no promise of 16-bit alignment.
        std::uint16_t value = 0;
        std::memcpy(&value, row + 2 * index, 2);
        const unsigned max = (1U << wideBits) - 1;
        // Adding half the divisor rounds to nearest: at 12 bits, 65535 gives 4095 and 32768 gives
        // 2048. The largest product still fits 32 bits.
        return (value * max + 32767U) / 65535U;
    }
    return row[index];
}

} // namespace

struct HeifWriter::State {
    std::FILE *stream = nullptr;
    std::string context;
    HeifSettings settings;
    PictureMetadata metadata;
    heif::Owned<heif_image> image;
    // Points into the memory of `image`, so it is usable only while that image lives.
    std::uint8_t *plane = nullptr;
    // Bytes from one row to the next as libheif laid them out, possibly more than the samples
    // take.
    int stride = 0;
    // Rows taken so far, and so the row at which the next band must start.
    int written = 0;

    void check(const heif_error &error, const std::string &what) const {
        if (error.code != heif_error_Ok) {
            throw Error(context + what + " (" + HeifMessage(error) + ")");
        }
    }

    // The picture the bands go into, with the colour profile.
    void makeImage(const PictureFormat &format) {
        const bool alpha = format.hasAlpha();
        const bool wide = format.bitDepth == 16;
        // The _LE layouts fix the byte order that writeBand() stores, low byte first.
        const heif_chroma chroma =
            wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_image *made = nullptr;
        check(heif_image_create(format.width, format.height, heif_colorspace_RGB, chroma, &made),
              "cannot make the picture");
        // Owned before the next check, which may throw.
        image.reset(made);
        check(heif_image_add_plane(made, heif_channel_interleaved, format.width, format.height,
                                   wide ? WideBits(settings) : 8),
              "cannot make the picture");
        plane = heif_image_get_plane(made, heif_channel_interleaved, &stride);
        if (metadata.iccProfile && !metadata.iccProfile->data.empty()) {
            check(heif_image_set_raw_color_profile(made, "prof", metadata.iccProfile->data.data(),
                                                   metadata.iccProfile->data.size()),
                  "cannot add the colour profile");
        }
    }

    heif_compression_format compression() const {
        return settings.av1 ? heif_compression_AV1 : heif_compression_HEVC;
    }

    // The encoder at the settings' quality; lossless keeps full chroma.
    heif::Owned<heif_encoder> encoder(heif_context *heif) const {
        heif_encoder *made = nullptr;
        check(heif_context_get_encoder_for_format(heif, compression(), &made),
              "cannot start the encoder");
        // Takes ownership at once, so that a setting libheif refuses does not leak the encoder.
        heif::Owned<heif_encoder> encoder(made);
        if (settings.lossless) {
            check(heif_encoder_set_lossless(made, 1), "cannot encode losslessly");
            heif_encoder_set_parameter_string(made, "chroma", "444");
        } else {
            // Out-of-range settings are pulled in: 0 becomes 1, 150 becomes 100.
            check(heif_encoder_set_lossy_quality(made, std::clamp(settings.quality, 1, 100)),
                  "cannot set the quality");
        }
        return encoder;
    }

    // The metadata blocks beside the encoded picture.
    void addMetadata(heif_context *heif, heif_image_handle *handle) const {
        // Both blocks attach to the handle of an encoded picture, so this can run only after
        // encoding. Empty blocks are skipped.
        if (!metadata.exif.empty()) {
            check(heif_context_add_exif_metadata(heif, handle, metadata.exif.data(),
                                                 static_cast<int>(metadata.exif.size())),
                  "cannot add the EXIF");
        }
        if (!metadata.xmp.empty()) {
            check(heif_context_add_XMP_metadata(heif, handle, metadata.xmp.data(),
                                                static_cast<int>(metadata.xmp.size())),
                  "cannot add the XMP");
        }
    }
};

HeifWriter::HeifWriter(std::FILE *stream, const PictureFormat &format,
                       const PictureMetadata &metadata, const HeifSettings &settings,
                       std::string context)
    : PictureWriter(format), state_(std::make_unique<State>()) {
    State &s = *state_;
    s.stream = stream;
    s.context = std::move(context);
    s.settings = settings;
    // Kept as a copy because makeImage() and addMetadata() need it in later calls; finish()
    // ignores the metadata passed to it.
    s.metadata = metadata;
    // Fails before any row is taken. The settings must already be stored, since compression()
    // reads them.
    if (heif_have_encoder_for_format(s.compression()) == 0) {
        throw Error(s.context + "this libheif has no " + (settings.av1 ? "AVIF" : "HEIC") +
                    " encoder");
    }
}

HeifWriter::~HeifWriter() = default;

EncodingBytes HeifWriter::encodingBytes(int) const {
    // The picture is encoded whole, interleaved: RGB or RGBA, 16 bits a
    // sample for more than 8, each row padded to an aligned stride.
    const std::uint64_t sampleBytes = format_.bitDepth == 16 ? 2 : 1;
    // The 64 bytes allow for row padding: 1000 pixels of 16-bit RGBA count as 1000 * 4 * 2 + 64 =
    // 8064. Widening the width first keeps the product in 64 bits.
    const std::uint64_t rowBytes =
        static_cast<std::uint64_t>(format_.width) * (format_.hasAlpha() ? 4 : 3) * sampleBytes + 64;
    EncodingBytes bytes;
    bytes.held = rowBytes * static_cast<std::uint64_t>(format_.height);
    return bytes;
}

void HeifWriter::writeBand(const RowBand &band, std::unique_ptr<EncodedBand>) {
    State &s = *state_;
    if (band.first != s.written || band.count < 0 || band.first + band.count > format_.height) {
        throw InternalError("HEIF bands written out of order");
    }
    // The whole picture is allocated with the first band, after a resize
    // has checked it against the cap.
    if (!s.image) {
        s.makeImage(format_);
    }
    const auto channels = static_cast<std::size_t>(format_.channels);
    const std::size_t outChannels = format_.hasAlpha() ? 4 : 3;
    const bool colour = format_.channels >= 3;
    for (int row = 0; row < band.count; ++row) {
        const std::uint8_t *from = band.rows + static_cast<std::size_t>(row) * format_.rowBytes();
        // Placed by its row in the whole picture and by libheif's stride, while the source
        // advances by the format's own row size.
        std::uint8_t *to =
            s.plane + static_cast<std::size_t>(band.first + row) * static_cast<unsigned>(s.stride);
        for (std::size_t x = 0; x < static_cast<std::size_t>(format_.width); ++x) {
            for (std::size_t c = 0; c < outChannels; ++c) {
                // Alpha comes from the last source channel, and gray is repeated into red, green
                // and blue. Gray with alpha thus reads channels 0, 0, 0, 1, and RGBA reads 0, 1,
                // 2, 3.
                const std::size_t source = c == 3 ? channels - 1 : colour ? c : 0;
                const unsigned value =
                    Sample(format_, WideBits(s.settings), from, x * channels + source);
                if (format_.bitDepth == 16) {
                    // Split by shifts, so the stored order is little-endian whatever the host's.
                    to[2 * (x * outChannels + c)] = static_cast<std::uint8_t>(value);
                    to[2 * (x * outChannels + c) + 1] = static_cast<std::uint8_t>(value >> 8);
                } else {
                    to[x * outChannels + c] = static_cast<std::uint8_t>(value);
                }
            }
        }
    }
    s.written += band.count;
}

void HeifWriter::finish(const PictureMetadata &) {
    State &s = *state_;
    if (s.written != format_.height) {
        throw InternalError("HEIF finished before its last row");
    }
    const heif::Owned<heif_context> heif(heif_context_alloc());
    const auto encoder = s.encoder(heif.get());
    const heif::Owned<heif_encoding_options> options(heif_encoding_options_alloc());
    // Lossless coding keeps RGB samples exactly only when they are coded as
    // they are, without a conversion to luma and chroma (matrix 0).
    const heif::Owned<heif_color_profile_nclx> nclx(heif_nclx_color_profile_alloc());
    // Lossy pictures leave the options at libheif's defaults.
    if (s.settings.lossless && nclx) {
        nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        // Together with the next two lines this describes full-range sRGB.
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        nclx->full_range_flag = 1;
        // The options hold only a plain pointer, so `nclx` has to outlive the encode call.
        options->output_nclx_profile = nclx.get();
        s.check(heif_image_set_nclx_color_profile(s.image.get(), nclx.get()),
                "cannot describe the colours");
    }
    heif_image_handle *made = nullptr;
    s.check(
        heif_context_encode_image(heif.get(), s.image.get(), encoder.get(), options.get(), &made),
        "cannot encode the picture");
    // Owned before addMetadata(), which may throw.
    const heif::Owned<heif_image_handle> handle(made);
    // Has to come before the write, which puts out what the context holds by then.
    s.addMetadata(heif.get(), handle.get());
    heif_writer writer{1, WriteBytes};
    // The stream gets its first bytes here, so an earlier failure leaves it untouched. It stays
    // open for the caller.
    s.check(heif_context_write(heif.get(), &writer, s.stream), "cannot write the file");
}

} // namespace wfhost
