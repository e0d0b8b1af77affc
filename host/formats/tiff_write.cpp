#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

#include "error.h"
#include "text_encoding.h"
#include "tiff_exif.h"
#include "tiff_file.h"
#include "tiff_io.h"

namespace wfhost {
namespace {

// Strips of about this many bytes of samples: the size of the resize's
// output bands, so that each band holds whole strips and they are deflated
// on the band's thread.
constexpr std::size_t kStripBytes = 256 * 1024;
// Past this many bytes of samples the file is written as BigTIFF, whose
// offsets are 64-bit; a classic TIFF ends at 4 GiB.
constexpr std::uint64_t kLargestClassicBytes = 0xF0000000ULL;
constexpr bool kBigEndianHost = std::endian::native == std::endian::big;

struct EncodedStrips final : EncodedBand {
    std::uint32_t first = 0; // the first strip's number
    std::vector<std::vector<std::uint8_t>> strips;
};

// Replaces each sample of the row by its difference from the sample of the
// pixel to its left (TIFF's horizontal predictor), which deflates far
// better on photographs.
template <typename T>
void Differences(T *row, std::size_t samples, std::size_t channels) {
    for (std::size_t i = samples; i-- > channels;) {
        row[i] = static_cast<T>(row[i] - row[i - channels]);
    }
}

std::uint16_t CompressionTag(TiffCompression compression) {
    switch (compression) {
    case TiffCompression::Deflate:
        return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::Lzw:
        return COMPRESSION_LZW;
    case TiffCompression::None:
        break;
    }
    return COMPRESSION_NONE;
}

void SetDensity(TIFF *tiff, const PixelDensity &density) {
    float scale = 1;
    std::uint16_t unit = RESUNIT_NONE;
    switch (density.unit) {
    case PixelDensity::Unit::PerInch:
        unit = RESUNIT_INCH;
        break;
    case PixelDensity::Unit::PerCentimetre:
        unit = RESUNIT_CENTIMETER;
        break;
    case PixelDensity::Unit::PerMetre:
        unit = RESUNIT_CENTIMETER;
        scale = 0.01F;
        break;
    case PixelDensity::Unit::None:
        break;
    }
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION,
                 static_cast<double>(static_cast<float>(density.x) * scale));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION,
                 static_cast<double>(static_cast<float>(density.y) * scale));
}

// The tags of the picture's shape, its compression and its metadata (all
// but the EXIF directories, which follow the strips).
void SetFields(TIFF *tiff, const PictureFormat &format, const PictureMetadata &metadata,
               const TiffSettings &settings, std::uint32_t rowsPerStrip) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(format.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(format.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(format.bitDepth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(format.channels));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 format.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (format.hasAlpha()) {
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, CompressionTag(settings.compression));
    if (settings.compression != TiffCompression::None) {
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    if (metadata.iccProfile && !metadata.iccProfile->data.empty()) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE,
                     static_cast<std::uint32_t>(metadata.iccProfile->data.size()),
                     metadata.iccProfile->data.data());
    }
    const std::string xmp = metadata.xmp;
    if (!xmp.empty()) {
        TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
    }
    if (!metadata.iptc.empty()) {
        TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(metadata.iptc.size()),
                     metadata.iptc.data());
    }
    if (metadata.density) {
        SetDensity(tiff, *metadata.density);
    }
}

} // namespace

struct TiffWriter::State {
    std::FILE *target = nullptr;
    std::FILE *spool = nullptr; // the file as it is made, when the target cannot seek
    std::unique_ptr<TiffFile> file;
    std::string context;
    TiffSettings settings;
    PictureMetadata metadata;
    std::uint32_t rowsPerStrip = 1;
    std::uint32_t nextStrip = 0;
    bool bigTiff = false;
    SampleBuffer<std::uint8_t> carry; // rows of a strip that began in an earlier band

    ~State() {
        file.reset();
        if (spool != nullptr) {
            std::fclose(spool);
        }
    }

    // The samples of one strip as they go into the file: deflated after the
    // predictor, or as they are.
    std::vector<std::uint8_t> encode(const PictureFormat &format, const std::uint8_t *rows,
                                     std::size_t count) const {
        const std::size_t rowBytes = format.rowBytes();
        std::vector<std::uint8_t> samples(rows, rows + rowBytes * count);
        if (settings.compression == TiffCompression::None) {
            return samples;
        }
        const auto channels = static_cast<std::size_t>(format.channels);
        const std::size_t perRow = static_cast<std::size_t>(format.width) * channels;
        for (std::size_t row = 0; row < count; ++row) {
            std::uint8_t *at = samples.data() + row * rowBytes;
            if (format.bitDepth == 16) {
                auto *wide = reinterpret_cast<std::uint16_t *>(at);
                Differences(wide, perRow, channels);
            } else {
                Differences(at, perRow, channels);
            }
        }
        uLongf size = compressBound(static_cast<uLong>(samples.size()));
        std::vector<std::uint8_t> deflated(size);
        if (compress2(deflated.data(), &size, samples.data(), static_cast<uLong>(samples.size()),
                      settings.deflateLevel) != Z_OK) {
            throw Error(context + "cannot deflate a TIFF strip");
        }
        deflated.resize(size);
        return deflated;
    }

    std::uint32_t rowsOf(const PictureFormat &format, std::uint32_t strip) const {
        const std::uint32_t first = strip * rowsPerStrip;
        return std::min(rowsPerStrip, static_cast<std::uint32_t>(format.height) - first);
    }

    void writeStrip(std::uint32_t strip, const std::vector<std::uint8_t> &bytes) {
        if (TIFFWriteRawStrip(file->get(), strip, const_cast<std::uint8_t *>(bytes.data()),
                              static_cast<tmsize_t>(bytes.size())) < 0) {
            file->fail("cannot write the TIFF");
        }
    }

    // Adds rows of strip `strip` to the carried rows, writing the strip
    // once it is complete.
    void carryRows(const PictureFormat &format, std::uint32_t strip, const std::uint8_t *rows,
                   std::size_t count) {
        const std::size_t rowBytes = format.rowBytes();
        carry.insert(carry.end(), rows, rows + rowBytes * count);
        const std::size_t complete = rowsOf(format, strip);
        if (carry.size() < complete * rowBytes) {
            return;
        }
        if (settings.compression == TiffCompression::Lzw) {
            // libtiff applies the predictor and LZW, in place.
            if (TIFFWriteEncodedStrip(file->get(), strip, carry.data(),
                                      static_cast<tmsize_t>(carry.size())) < 0) {
                file->fail("cannot write the TIFF");
            }
        } else {
            writeStrip(strip, encode(format, carry.data(), complete));
        }
        carry.clear();
    }

    // Appends the EXIF and GPS directories after the strips and points the
    // page's tags at them.
    void writeExif() {
        if (metadata.exif.empty()) {
            return;
        }
        std::FILE *stream = file->stream();
        if (fseeko(stream, 0, SEEK_END) != 0) {
            throw Error(context + std::strerror(errno));
        }
        std::uint64_t at = static_cast<std::uint64_t>(ftello(stream)) - file->start();
        if (at % 2 != 0) {
            std::fputc(0, stream);
            ++at;
        }
        const TiffPageExif exif = ExifForTiffPage(metadata.exif, kBigEndianHost, at);
        for (const auto &[tag, text] : exif.text) {
            TIFFSetField(file->get(), tag, text.c_str());
        }
        if (bigTiff || exif.directories.empty()) {
            return; // BigTIFF's directories have another layout
        }
        if (std::fwrite(exif.directories.data(), 1, exif.directories.size(), stream) !=
            exif.directories.size()) {
            throw Error(context + std::strerror(errno));
        }
        if (exif.exifOffset) {
            TIFFSetField(file->get(), TIFFTAG_EXIFIFD,
                         static_cast<std::uint64_t>(*exif.exifOffset));
        }
        if (exif.gpsOffset) {
            TIFFSetField(file->get(), TIFFTAG_GPSIFD, static_cast<std::uint64_t>(*exif.gpsOffset));
        }
    }

    // Copies the spooled file to the target.
    void deliver() {
        std::rewind(spool);
        char buffer[1 << 16];
        for (;;) {
            const std::size_t got = std::fread(buffer, 1, sizeof buffer, spool);
            if (got == 0) {
                break;
            }
            if (std::fwrite(buffer, 1, got, target) != got) {
                throw Error(context + std::strerror(errno));
            }
        }
    }
};

std::optional<TiffCompression> TiffCompressionNamed(std::string_view name) {
    const std::string lower = AsciiLower(name);
    if (lower == "deflate" || lower == "zip") {
        return TiffCompression::Deflate;
    }
    if (lower == "lzw") {
        return TiffCompression::Lzw;
    }
    if (lower == "none") {
        return TiffCompression::None;
    }
    return std::nullopt;
}

TiffWriter::TiffWriter(std::FILE *stream, const PictureFormat &format,
                       const PictureMetadata &metadata, const TiffSettings &settings,
                       std::string context)
    : PictureWriter(format), state_(std::make_unique<State>()) {
    State &s = *state_;
    s.context = std::move(context);
    s.target = stream;
    s.settings = settings;
    s.settings.deflateLevel = std::clamp(settings.deflateLevel, 1, 9);
    s.metadata = metadata;
    // Only a regular file seeks as libtiff needs: a pipe cannot, and a
    // device (/dev/null) says it has no end to seek to.
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode) || ftello(stream) < 0) {
        s.spool = std::tmpfile();
        if (s.spool == nullptr) {
            throw Error(s.context + std::strerror(errno));
        }
    }
    s.bigTiff = format.bytes() > kLargestClassicBytes;
    s.file = std::make_unique<TiffFile>(s.spool != nullptr ? s.spool : stream,
                                        s.bigTiff ? "w8" : "w", UINT64_MAX, s.context);
    s.rowsPerStrip = static_cast<std::uint32_t>(RowsForBytes(format, kStripBytes));
    SetFields(s.file->get(), format, metadata, s.settings, s.rowsPerStrip);
}

TiffWriter::~TiffWriter() = default;

EncodingBytes TiffWriter::encodingBytes(int rows) const {
    const State &s = *state_;
    if (s.settings.compression == TiffCompression::Lzw) {
        return {}; // libtiff encodes in writeBand, on the writer's own buffers
    }
    // The band's strips: at most one more than fit, when the band begins
    // inside one (only whole strips are encoded here).
    const std::uint64_t strips = static_cast<unsigned>(rows) / s.rowsPerStrip + 1;
    const std::uint64_t bytes = static_cast<std::uint64_t>(rows) * format_.rowBytes();
    const std::uint64_t vectors =
        sizeof(EncodedStrips) + strips * sizeof(std::vector<std::uint8_t>);
    if (s.settings.compression == TiffCompression::None) {
        return {0, bytes + vectors};
    }
    // One strip's samples with the predictor applied and zlib's state (its
    // window, chain and hash heads and pending output of 64 KiB each) while
    // it deflates; compressBound of each strip kept.
    constexpr std::uint64_t kDeflateState = 4 * 64 * 1024 + 8 * 1024;
    const std::uint64_t strip =
        std::min<std::uint64_t>(bytes, std::uint64_t{s.rowsPerStrip} * format_.rowBytes());
    return {strip + kDeflateState, bytes + (bytes >> 12) + (bytes >> 14) + 16 * strips + vectors};
}

std::unique_ptr<EncodedBand> TiffWriter::encodeBand(const RowBand &band, const RowBand *) const {
    const State &s = *state_;
    if (s.settings.compression == TiffCompression::Lzw) {
        return nullptr;
    }
    auto encoded = std::make_unique<EncodedStrips>();
    const auto first = static_cast<std::uint32_t>(band.first);
    const auto end = static_cast<std::uint32_t>(band.first + band.count);
    encoded->first = (first + s.rowsPerStrip - 1) / s.rowsPerStrip;
    for (std::uint32_t strip = encoded->first; strip * s.rowsPerStrip < end; ++strip) {
        const std::uint32_t rows = s.rowsOf(format_, strip);
        if (strip * s.rowsPerStrip + rows > end) {
            break;
        }
        encoded->strips.push_back(s.encode(
            format_, band.rows + (strip * s.rowsPerStrip - first) * format_.rowBytes(), rows));
    }
    return encoded;
}

void TiffWriter::writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) {
    State &s = *state_;
    const auto *strips = dynamic_cast<const EncodedStrips *>(encoded.get());
    const std::size_t rowBytes = format_.rowBytes();
    auto row = static_cast<std::uint32_t>(band.first);
    const auto end = static_cast<std::uint32_t>(band.first + band.count);
    while (row < end) {
        const std::uint32_t strip = row / s.rowsPerStrip;
        const std::uint32_t stripEnd = strip * s.rowsPerStrip + s.rowsOf(format_, strip);
        const std::size_t done = strip - (strips != nullptr ? strips->first : 0);
        if (strips != nullptr && strip >= strips->first && done < strips->strips.size()) {
            s.writeStrip(strip, strips->strips[done]);
        } else {
            const std::uint32_t last = std::min(stripEnd, end);
            s.carryRows(format_, strip,
                        band.rows + (row - static_cast<std::uint32_t>(band.first)) * rowBytes,
                        last - row);
        }
        row = std::min(stripEnd, end);
    }
}

void TiffWriter::finish(const PictureMetadata &) {
    State &s = *state_;
    s.writeExif();
    if (!s.file->close()) {
        throw Error(s.context + "cannot write the TIFF (" + s.file->takeError() + ")");
    }
    if (s.spool != nullptr) {
        s.deliver();
    }
}

} // namespace wfhost
