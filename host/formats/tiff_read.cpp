/*
 * Opens one page of a TIFF through libtiff and hands its rows out top to bottom as 8- or 16-bit
 * gray or RGB samples, with alpha when present. The constructor selects the page, turns its tags
 * into a Layout, plans how stored rows will be fetched and collects the metadata, so an
 * unsupported kind of picture fails before a row is asked for. After that readRows fetches stored
 * rows through State, either a scanline at a time or from a decoded band of tiles or strips, and
 * passes them through RowConverter unless they already have the output's form. Layout is the
 * shared description that sizes the buffers and steers the conversion; it must be complete before
 * either is used.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <sys/types.h>

#include "error.h"
#include "image.h"
#include "memory_cap.h"
#include "tiff_exif.h"
#include "tiff_file.h"
#include "tiff_io.h"

namespace wfhost {
namespace {

// How a page's stored samples become the rows handed out.
struct Layout {
    int width = 0;
    int height = 0;
    int bits = 8;    // per stored sample
    int samples = 1; // stored per pixel
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    int alpha = -1; // which stored sample is alpha, or -1
    bool premultiplied = false;
    // These point at arrays that libtiff owns, so they hold only while the file stays open on the
    // same page.
    const std::uint16_t *palette[3] = {};
    bool eightBitPalette = false; // a colormap written in 0..255, not 0..65535

    bool isPalette() const { return photometric == PHOTOMETRIC_PALETTE; }
    // A palette page counts as three colours because its rows come out as RGB, although only one
    // index is stored per pixel. Code that walks the stored samples must not take this as the
    // stored count.
    int colours() const { return photometric == PHOTOMETRIC_RGB || isPalette() ? 3 : 1; }
    int channels() const { return colours() + (alpha >= 0 ? 1 : 0); }
    // Samples of 1, 2 and 4 bits are widened to 8 in the output; only 16-bit pages give 16-bit
    // rows.
    int depth() const { return bits == 16 ? 16 : 8; }
    std::size_t storedRowBytes() const {
        // Rows are packed and padded to a whole byte: 10 pixels of one 1-bit sample take (10 + 7)
        // / 8 = 2 bytes. The width is widened first so that the product is not computed in int.
        return (static_cast<std::size_t>(width) * static_cast<unsigned>(samples * bits) + 7) / 8;
    }
    // Whether the stored row is the row handed out, byte for byte.
    bool identity() const {
        // Each condition rules out one change that convert makes: unpacking, palette lookup,
        // inversion, dividing out alpha, or dropping surplus samples. When all hold, the stored
        // and output rows have the same length, which lets readRows have libtiff decode straight
        // into the caller's buffer.
        return (bits == 8 || bits == 16) && !isPalette() && photometric != PHOTOMETRIC_MINISWHITE &&
               !premultiplied && samples == channels() && (alpha < 0 || alpha == colours());
    }
};

// Converts a stored row of `layout` into a row of its output format.
class RowConverter {
public:
    explicit RowConverter(const Layout &layout) : layout_(layout) {}

    void convert(const std::uint8_t *stored, std::uint8_t *out) const {
        const int colours = layout_.colours();
        const auto channels = static_cast<std::size_t>(layout_.channels());
        const unsigned max = layout_.depth() == 16 ? 65535U : 255U;
        for (std::size_t x = 0; x < static_cast<std::size_t>(layout_.width); ++x) {
            // Four slots are enough for the widest output, three colours and alpha.
            unsigned pixel[4] = {};
            colour(stored, x, pixel);
            if (layout_.alpha >= 0) {
                // Alpha is brought to the output's scale first, so that it can be compared with
                // and divided into colours on that same scale.
                const unsigned alpha = scaled(raw(stored, x, layout_.alpha));
                pixel[colours] = alpha;
                if (layout_.premultiplied) {
                    for (int c = 0; c < colours; ++c) {
                        // Undoes premultiplication with rounding: at 8 bits, colour 64 under alpha
                        // 128 gives (64 * 255 + 64) / 128 = 128. Zero alpha has no colour to
                        // recover and would divide by zero, so it gives black, and min holds a
                        // colour stored larger than its alpha to the top of the scale. At 16 bits
                        // the largest sum, 65535 * 65535 + 32767, still fits 32 unsigned bits.
                        pixel[c] =
                            alpha == 0 ? 0 : std::min(max, (pixel[c] * max + alpha / 2) / alpha);
                    }
                }
            }
            // Only the output's channels are written, so extra samples beyond the alpha are
            // dropped here.
            for (std::size_t c = 0; c < channels; ++c) {
                put(out, x * channels + c, pixel[c]);
            }
        }
    }

private:
    // Stored sample `i` of pixel `x`, as stored.
    unsigned raw(const std::uint8_t *stored, std::size_t x, int i) const {
        const std::size_t index =
            x * static_cast<unsigned>(layout_.samples) + static_cast<unsigned>(i);
        switch (layout_.bits) {
        case 16: {
            std::uint16_t value = 0;
            // libtiff has already put 16-bit samples into the host's byte order. They are copied
            // out rather than read through a cast pointer, since the byte buffer need not be
            // aligned for them.
            std::memcpy(&value, stored + 2 * index, 2);
            return value;
        }
        case 8:
            return stored[index];
        default: {
            const std::size_t bit = index * static_cast<unsigned>(layout_.bits);
            // Samples are packed from the high bits of each byte down. With 2 bits, sample 5
            // starts at bit 10, so it lies in byte 1 and is shifted right by 8 - 2 - 2 = 4 before
            // masking. ReadLayout admits only 1, 2 and 4 bits here, so a sample never straddles
            // two bytes.
            const unsigned shift = 8 - static_cast<unsigned>(layout_.bits) - bit % 8;
            return (stored[bit / 8] >> shift) & ((1U << layout_.bits) - 1);
        }
        }
    }

    // A stored gray or alpha sample on the output's scale.
    unsigned scaled(unsigned value) const {
        if (layout_.bits >= 8) {
            return value;
        }
        // The division is exact, since 255 is a multiple of 1, 3 and 15: a 4-bit 5 becomes 5 * 255
        // / 15 = 85, and the largest value always becomes 255.
        return value * 255U / ((1U << layout_.bits) - 1);
    }

    void colour(const std::uint8_t *stored, std::size_t x, unsigned *pixel) const {
        if (layout_.isPalette()) {
            // The index is used unscaled. ReadPalette limits it to 8 bits, and an index of that
            // many bits cannot pass the end of a colormap of 2^bits entries.
            const unsigned index = raw(stored, x, 0);
            for (int c = 0; c < 3; ++c) {
                const unsigned entry = layout_.palette[c][index];
                // Colormap entries are 16-bit and are rounded to 8: 32768 becomes (32768 * 255 +
                // 32767) / 65535 = 128. Entries already in 0..255 pass as they are, since scaling
                // them would turn nearly the whole picture black.
                pixel[c] = layout_.eightBitPalette ? entry : (entry * 255U + 32767U) / 65535U;
            }
            return;
        }
        for (int c = 0; c < layout_.colours(); ++c) {
            pixel[c] = scaled(raw(stored, x, c));
        }
        if (layout_.photometric == PHOTOMETRIC_MINISWHITE) {
            // Here zero means white, so the sample is inverted, after scaling so that the maximum
            // is the output's: a 1-bit 0 becomes 255.
            pixel[0] = (layout_.depth() == 16 ? 65535U : 255U) - pixel[0];
        }
    }

    void put(std::uint8_t *out, std::size_t index, unsigned value) const {
        if (layout_.depth() == 16) {
            const auto wide = static_cast<std::uint16_t>(value);
            std::memcpy(out + 2 * index, &wide, 2);
        } else {
            out[index] = static_cast<std::uint8_t>(value);
        }
    }

    // Held by reference, so the layout must outlive the converter; readRows builds one for each
    // call from the layout in State.
    const Layout &layout_;
};

std::string SizeText(const Layout &layout) {
    return std::to_string(layout.width) + "x" + std::to_string(layout.height);
}

// Whether libtiff was built with the page's compression, since it only
// says so once the first strip is read.
void CheckCodec(TiffFile &file) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(file.get(), TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsCODECConfigured(compression) == 0) {
        throw Error(file.context() + "TIFF compression " + std::to_string(compression) +
                    " is not supported");
    }
}

// The kinds of sample the reader does not take, each with its own message.
void CheckSampleKind(TiffFile &file, std::uint16_t sampleFormat, std::uint16_t photometric) {
    const std::string &context = file.context();
    if (sampleFormat == SAMPLEFORMAT_IEEEFP) {
        throw Error(context + "floating-point TIFF pictures are not supported");
    }
    if (sampleFormat != SAMPLEFORMAT_UINT) {
        throw Error(context + "TIFF pictures of signed or complex samples are not supported");
    }
    // YCbCr gets this far only when ReadLayout could not have the JPEG codec convert it, since a
    // converted page is already marked as RGB.
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
        return;
    case PHOTOMETRIC_SEPARATED:
        throw Error(context + "CMYK TIFF pictures are not supported");
    case PHOTOMETRIC_YCBCR:
        throw Error(context + "YCbCr TIFF pictures are supported only JPEG-compressed");
    default:
        throw Error(context + "TIFF pictures of photometric interpretation " +
                    std::to_string(photometric) + " are not supported");
    }
}

// Which extra sample, if any, is alpha: the first one, when it is marked
// as alpha or left unspecified.
void ChooseAlpha(TIFF *tiff, Layout &layout) {
    std::uint16_t count = 0;
    std::uint16_t *kinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds);
    // Counts stored samples, so a palette page has one here, not the three it expands to. Extra
    // samples of a palette page are ignored.
    const int colours = layout.isPalette() ? 1 : layout.colours();
    if (layout.samples <= colours || layout.isPalette()) {
        return;
    }
    const std::uint16_t kind = count > 0 && kinds != nullptr ? kinds[0] : EXTRASAMPLE_UNSPECIFIED;
    // Extra samples follow the colours, so the first one has the index colours: 1 for gray, 3 for
    // RGB. Only one marked as associated is divided out later; an unmarked one is taken as plain
    // alpha.
    layout.alpha = colours;
    layout.premultiplied = kind == EXTRASAMPLE_ASSOCALPHA;
}

void ReadPalette(TiffFile &file, Layout &layout) {
    std::uint16_t *red = nullptr;
    std::uint16_t *green = nullptr;
    std::uint16_t *blue = nullptr;
    // The depth is tested first, which also keeps the table small: at most 256 entries for each
    // colour.
    if (layout.bits > 8 || TIFFGetField(file.get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
        throw Error(file.context() + "the TIFF palette is missing or not supported");
    }
    layout.palette[0] = red;
    layout.palette[1] = green;
    layout.palette[2] = blue;
    const std::size_t entries = std::size_t{1} << layout.bits;
    // One entry of 256 or more in any of the three maps proves the 16-bit scale. A map that is
    // black throughout also counts as 8-bit, which makes no difference, as zero is zero on both
    // scales.
    layout.eightBitPalette = true;
    for (const std::uint16_t *map : layout.palette) {
        layout.eightBitPalette =
            layout.eightBitPalette &&
            std::all_of(map, map + entries, [](std::uint16_t v) { return v < 256; });
    }
}

Layout ReadLayout(TiffFile &file) {
    TIFF *tiff = file.get();
    Layout layout;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) {
        // Without the tag the kind is inferred from the sample count: three or more are taken as
        // RGB, fewer as gray with zero as black.
        layout.photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // Must come before CheckSampleKind, which would refuse YCbCr, and before chooseAccess asks for
    // tile and strip sizes, which depend on the colour mode the codec decodes to.
    if (layout.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1) {
        layout.photometric = PHOTOMETRIC_RGB; // libjpeg hands out RGB
    }
    CheckSampleKind(file, sampleFormat, layout.photometric);
    // Clamped so that the conversion to int cannot overflow; the size test below uses the
    // unclamped numbers, so an oversized page is refused and reported with its real size. A
    // missing size tag leaves zero and is refused too.
    layout.width = static_cast<int>(std::min<std::uint32_t>(width, INT32_MAX));
    layout.height = static_cast<int>(std::min<std::uint32_t>(height, INT32_MAX));
    layout.bits = bits;
    layout.samples = samples;
    if (width == 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension) {
        throw Error(file.context() + "picture size " + std::to_string(width) + "x" +
                    std::to_string(height) + " is not supported");
    }
    // Sub-byte samples are taken only one to a pixel. RGB needs at least three stored samples,
    // while palette and gray pages need one.
    const bool lowBits = bits == 1 || bits == 2 || bits == 4;
    if (!(bits == 8 || bits == 16 || (lowBits && samples == 1)) ||
        samples < (layout.colours() == 3 && !layout.isPalette() ? 3 : 1)) {
        throw Error(file.context() + "TIFF pictures of " + std::to_string(samples) +
                    " samples of " + std::to_string(bits) + " bits are not supported");
    }
    if (layout.isPalette()) {
        ReadPalette(file, layout);
    }
    // Needs the photometric kind and sample count set above, since both decide where the colours
    // end.
    ChooseAlpha(tiff, layout);
    return layout;
}

// IPTC-IIM records as TIFF holds them: often in a tag of 32-bit numbers,
// so padded with zero bytes after the last record, which are cut off.
std::vector<std::uint8_t> IptcRecords(const std::uint8_t *bytes, std::size_t size) {
    // Marks the end of the last complete record. With 12 bytes holding one record of length 3, it
    // moves to 5 + 3 = 8, where a zero byte stops the loop and the 4 bytes of padding are dropped.
    // Data that does not begin with a record gives an empty result.
    std::size_t end = 0;
    // Each record: 0x1C, its record and dataset numbers, a 16-bit length.
    while (end + 5 <= size && bytes[end] == 0x1C) {
        const std::size_t length = (std::size_t{bytes[end + 3]} << 8) | bytes[end + 4];
        if ((length & 0x8000) != 0 || end + 5 + length > size) {
            break; // an extended length, or one past the end: kept as far as here
        }
        end += 5 + length;
    }
    return {bytes, bytes + end};
}

// The page's metadata: profile, XMP, IPTC, EXIF, resolution.
void ReadMetadata(TiffFile &file, PictureMetadata &metadata) {
    TIFF *tiff = file.get();
    std::uint32_t size = 0;
    void *data = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) == 1 && data != nullptr && size > 0) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        metadata.iccProfile = IccProfile{"", std::vector<std::uint8_t>(bytes, bytes + size)};
    }
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &size, &data) == 1 && data != nullptr) {
        metadata.xmp.assign(static_cast<const char *>(data), size);
    }
    if (TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &size, &data) == 1 && data != nullptr) {
        metadata.iptc = IptcRecords(static_cast<const std::uint8_t *>(data), size);
    }
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // The bounds keep the rounded values between 1 and what 32 bits hold. Equal values without a
    // unit say only that pixels are square, so no density is recorded; unequal ones are kept as an
    // aspect ratio.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 && x >= 0.5F && y >= 0.5F && x < 4e9F &&
        y < 4e9F && !(unit == RESUNIT_NONE && x == y)) {
        metadata.density =
            PixelDensity{static_cast<std::uint32_t>(x + 0.5F), static_cast<std::uint32_t>(y + 0.5F),
                         unit == RESUNIT_CENTIMETER ? PixelDensity::Unit::PerCentimetre
                         : unit == RESUNIT_NONE     ? PixelDensity::Unit::None
                                                    : PixelDensity::Unit::PerInch};
    }
    // EXIF is read only from classic TIFF, whose directories have a different layout from
    // BigTIFF's. Offsets in the file count from where the TIFF starts in the stream, so the
    // reading function adds that start.
    if (TIFFIsBigTIFF(tiff) == 0) {
        std::FILE *stream = file.stream();
        const std::uint64_t start = file.start();
        const TiffBytes read = [&](std::uint64_t offset, std::uint8_t *to, std::size_t count) {
            return fseeko(stream, static_cast<off_t>(start + offset), SEEK_SET) == 0 &&
                   std::fread(to, 1, count, stream) == count;
        };
        metadata.exif =
            ExifFromTiffPage(read, TIFFIsBigEndian(tiff) != 0, TIFFCurrentDirOffset(tiff));
    }
}

} // namespace

struct TiffReader::State {
    std::unique_ptr<TiffFile> file;
    Layout layout;
    bool tiled = false;
    bool separate = false; // one plane per sample
    // Stays 0 for pages read by scanline; loadBand divides by it and so must not be called for
    // those.
    int bandHeight = 0;    // rows of a tile, or of a strip of separate planes
    std::size_t pieceRowBytes = 0;
    SampleBuffer<std::uint8_t> scan;  // one stored row
    SampleBuffer<std::uint8_t> band;  // stored rows [bandFirst, +bandRows)
    SampleBuffer<std::uint8_t> piece; // one tile or strip, as libtiff decodes it
    int bandFirst = 0;
    // Zero until a band is loaded, so the first request always falls outside the band and loads
    // one.
    int bandRows = 0;
    int nextRow = 0;

    // Reads whole rows by libtiff's scanline interface, or in bands.
    bool byScanline() const { return !tiled && !separate; }

    void chooseAccess(std::uint64_t memoryCap) {
        TIFF *tiff = file->get();
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        separate = planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
        tiled = TIFFIsTiled(tiff) != 0;
        // place copies whole bytes, so it cannot put together samples that share a byte.
        if ((tiled || separate) && layout.bits < 8) {
            throw Error(file->context() + "tiled or planar TIFF pictures of " +
                        std::to_string(layout.bits) + "-bit samples are not supported");
        }
        const std::uint64_t rowBytes = layout.storedRowBytes();
        std::uint64_t held = rowBytes;
        if (tiled) {
            std::uint32_t tileHeight = 0;
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
            bandHeight = static_cast<int>(std::clamp<std::uint32_t>(tileHeight, 1, 65536));
            pieceRowBytes = static_cast<std::size_t>(TIFFTileRowSize64(tiff));
            // A full-width band and one decoded tile are held at once, so both count towards the
            // cap.
            held = rowBytes * static_cast<unsigned>(bandHeight) + TIFFTileSize64(tiff);
        } else if (separate) {
            std::uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            // A file that keeps all rows in one strip may give a huge number here, and libtiff's
            // default is the largest 32-bit value; the clamp turns that into the picture's height.
            bandHeight = static_cast<int>(std::clamp<std::uint32_t>(
                rowsPerStrip, 1, static_cast<std::uint32_t>(layout.height)));
            // A strip of separate planes holds one sample per pixel, so its rows are shorter than
            // the band's interleaved ones.
            pieceRowBytes =
                static_cast<std::size_t>(layout.width) * static_cast<unsigned>(layout.bits / 8);
            held = rowBytes * static_cast<unsigned>(bandHeight) + TIFFStripSize64(tiff);
        }
        // Comes before the row, band and piece buffers are allocated, so a picture too large for
        // the cap is refused first.
        CheckMemoryCap(file->context() + "reading the " + SizeText(layout) + " TIFF picture", held,
                       memoryCap);
    }

    // Decodes the band of rows that holds row `row` into `band`.
    void loadBand(int row) {
        // Rounds down to the start of a tile or strip row: row 70 with a band height of 32 gives
        // 64. In a picture 75 rows high that last band then holds only 11 rows.
        bandFirst = row / bandHeight * bandHeight;
        bandRows = std::min(bandHeight, layout.height - bandFirst);
        band.resize(layout.storedRowBytes() * static_cast<unsigned>(bandRows));
        const int planes = separate ? layout.samples : 1;
        if (tiled) {
            std::uint32_t tileWidth = 0;
            TIFFGetField(file->get(), TIFFTAG_TILEWIDTH, &tileWidth);
            piece.resize(static_cast<std::size_t>(TIFFTileSize64(file->get())));
            for (int plane = 0; plane < planes; ++plane) {
                for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(layout.width);
                     x += tileWidth) {
                    if (TIFFReadTile(file->get(), piece.data(), x,
                                     static_cast<std::uint32_t>(bandFirst), 0,
                                     static_cast<std::uint16_t>(plane)) < 0) {
                        file->fail("bad TIFF data");
                    }
                    // Tiles at the right edge are stored at full width, and their padding is left
                    // out: with width 600 and tiles of 256, the one at x = 512 gives 88 columns.
                    place(static_cast<int>(x),
                          std::min<int>(static_cast<int>(tileWidth),
                                        layout.width - static_cast<int>(x)),
                          plane);
                }
            }
            return;
        }
        piece.resize(static_cast<std::size_t>(TIFFStripSize64(file->get())));
        for (int plane = 0; plane < planes; ++plane) {
            // Each plane has its own run of strips, so the plane is needed to find the strip that
            // holds these rows.
            const std::uint32_t strip =
                TIFFComputeStrip(file->get(), static_cast<std::uint32_t>(bandFirst),
                                 static_cast<std::uint16_t>(plane));
            if (TIFFReadEncodedStrip(file->get(), strip, piece.data(),
                                     static_cast<tmsize_t>(piece.size())) < 0) {
                file->fail("bad TIFF data");
            }
            place(0, layout.width, plane);
        }
    }

    // Copies `columns` pixels from column `x` of the decoded piece into
    // the band: whole pixels, or one plane's sample of each.
    void place(int x, int columns, int plane) {
        const std::size_t sampleBytes = static_cast<unsigned>(layout.bits / 8);
        const std::size_t pixelBytes = sampleBytes * static_cast<unsigned>(layout.samples);
        const std::size_t rowBytes = layout.storedRowBytes();
        for (int y = 0; y < bandRows; ++y) {
            const std::uint8_t *from = piece.data() + static_cast<std::size_t>(y) * pieceRowBytes;
            std::uint8_t *to = band.data() + static_cast<std::size_t>(y) * rowBytes +
                               static_cast<std::size_t>(x) * pixelBytes;
            if (!separate) {
                std::memcpy(to, from, static_cast<std::size_t>(columns) * pixelBytes);
                continue;
            }
            for (int i = 0; i < columns; ++i) {
                // Interleaves the planes, one per call, so a band is complete only after every
                // plane was placed. For 16-bit RGB, pixel 2 of plane 1 goes to byte 2 * 6 + 1 * 2
                // = 14 of the row.
                std::memcpy(to + static_cast<std::size_t>(i) * pixelBytes +
                                static_cast<unsigned>(plane) * sampleBytes,
                            from + static_cast<std::size_t>(i) * sampleBytes, sampleBytes);
            }
        }
    }

    // Stored row `row`, read into `into` when it can go there directly.
    const std::uint8_t *storedRow(int row, std::uint8_t *into) {
        // The result is either the caller's buffer or one of State's, and the latter is
        // overwritten by later calls. In the banded case `into` is not used, so the caller must
        // compare pointers to learn whether a copy is still needed.
        if (byScanline()) {
            std::uint8_t *to = into != nullptr ? into : scan.data();
            if (TIFFReadScanline(file->get(), to, static_cast<std::uint32_t>(row), 0) < 0) {
                file->fail("bad TIFF data");
            }
            return to;
        }
        // Rows asked for in order decode each band once; jumping back to an earlier band would
        // decode it again.
        if (row < bandFirst || row >= bandFirst + bandRows) {
            loadBand(row);
        }
        return band.data() + static_cast<std::size_t>(row - bandFirst) * layout.storedRowBytes();
    }
};

TiffReader::TiffReader(std::FILE *stream, std::uint64_t memoryCap, int page, std::string context)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.file = std::make_unique<TiffFile>(stream, "r", memoryCap, std::move(context));
    TIFF *tiff = s.file->get();
    const tdir_t pages = TIFFNumberOfDirectories(tiff);
    if (page > 0 && static_cast<tdir_t>(page) > pages) {
        throw Error(s.file->context() + "the TIFF has " + std::to_string(pages) +
                    (pages == 1 ? " page" : " pages") + ", not a page " + std::to_string(page));
    }
    if (page == 0 && pages > 1) {
        notes_.push_back("the file has " + std::to_string(pages) +
                         " pages; the first was read (--page N reads another)");
    }
    // Pages count from 1 and directories from 0, with page 0 meaning the first. All the tag reads
    // below refer to the current directory, so this has to come before them.
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(std::max(page, 1) - 1)) != 1) {
        s.file->fail("bad TIFF data");
    }
    CheckCodec(*s.file);
    s.layout = ReadLayout(*s.file);
    // Needs the finished layout and checks the memory cap, so it stands between ReadLayout and the
    // allocation of the scan row.
    s.chooseAccess(memoryCap);
    ReadMetadata(*s.file, metadata_);
    s.scan.resize(s.layout.storedRowBytes());
    format_ = {s.layout.width, s.layout.height, s.layout.channels(), s.layout.depth()};
}

// Defined here because State is an incomplete type in the header, and unique_ptr needs the whole
// type to delete it.
TiffReader::~TiffReader() = default;

void TiffReader::readRows(std::uint8_t *rows, int count) {
    State &s = *state_;
    if (count < 0 || s.nextRow + count > format_.height) {
        throw InternalError("read past the last row of a TIFF");
    }
    const RowConverter converter(s.layout);
    const bool identity = s.layout.identity();
    const std::size_t rowBytes = format_.rowBytes();
    for (int i = 0; i < count; ++i) {
        std::uint8_t *out = rows + static_cast<std::size_t>(i) * rowBytes;
        // Only an identity row may be decoded into the output; otherwise the stored row can be
        // longer than the output row, and convert needs it in a separate buffer.
        const std::uint8_t *stored = s.storedRow(s.nextRow + i, identity ? out : nullptr);
        if (identity) {
            if (stored != out) {
                std::memcpy(out, stored, rowBytes);
            }
        } else {
            converter.convert(stored, out);
        }
    }
    // Advanced only once all rows are out, so a call that throws leaves the position where it was.
    s.nextRow += count;
}

} // namespace wfhost
