// What a picture file says besides its samples: how to read the colours
// (an ICC profile, or the sRGB, gamma, chromaticity and coding-point tags),
// the photographer's metadata (EXIF, XMP, IPTC), its text, and the physical
// size of a pixel. This is the one model of it for every format: readers
// fill in what their format carries, writers write what their format can
// hold, and a block read from one format goes into another as it is. A
// resize keeps all of it unless asked to strip it: the pixel density stays
// as it was (so a picture made smaller prints smaller at the same
// sharpness), the EXIF block is brought up to date.
#ifndef WFHOST_PICTURE_METADATA_H
#define WFHOST_PICTURE_METADATA_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wfhost {

// An embedded ICC profile, kept byte for byte.
struct IccProfile {
    std::string name; // PNG names its profile; other formats leave this empty
    std::vector<std::uint8_t> data;
};

// CIE xy chromaticities of the white point and the three primaries, in
// units of 1/100000, as PNG stores them.
struct Chromaticities {
    std::int32_t whiteX = 0;
    std::int32_t whiteY = 0;
    std::int32_t redX = 0;
    std::int32_t redY = 0;
    std::int32_t greenX = 0;
    std::int32_t greenY = 0;
    std::int32_t blueX = 0;
    std::int32_t blueY = 0;
    bool operator==(const Chromaticities &) const = default;
};

// Coding-independent code points (ITU-T H.273): colour primaries, transfer
// characteristics, matrix coefficients and the full-range flag.
struct CodingPoints {
    std::uint8_t primaries = 0;
    std::uint8_t transfer = 0;
    std::uint8_t matrix = 0;
    std::uint8_t fullRange = 0;
    bool operator==(const CodingPoints &) const = default;
};

struct TextEntry {
    // How the text is stored. Plain and Compressed text is Latin-1;
    // International text is UTF-8, compressed or not, with an optional
    // language tag and a translation of the keyword.
    enum class Kind { Plain, Compressed, International, CompressedInternational };
    Kind kind = Kind::Plain;
    std::string keyword;
    std::string text;
    std::string language;
    std::string translatedKeyword;
    bool operator==(const TextEntry &) const = default;
};

// Pixels per unit along each axis. With Unit::None only the ratio of the
// two means anything (the shape of a pixel).
struct PixelDensity {
    enum class Unit { None, PerMetre, PerCentimetre, PerInch };
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    Unit unit = Unit::None;
    bool operator==(const PixelDensity &) const = default;
};

// sRGB rendering intents, as PNG's sRGB chunk numbers them.
enum class RenderingIntent : std::uint8_t {
    Perceptual,
    RelativeColorimetric,
    Saturation,
    Absolute
};

struct PictureMetadata {
    std::optional<IccProfile> iccProfile;
    // EXIF as a TIFF structure, from its byte-order mark ("II*\0" or
    // "MM\0*") on: what PNG's eXIf chunk and WebP's EXIF chunk hold, and a
    // JPEG's APP1 segment after its "Exif\0\0". A reader that turns the
    // picture upright hands this out with the orientation set to 1, so that
    // it always describes the samples the reader delivers. Empty: none.
    std::vector<std::uint8_t> exif;
    // The XMP packet, UTF-8 XML as stored (a JPEG's APP1, PNG's iTXt
    // "XML:com.adobe.xmp", TIFF's tag 700, WebP's XMP chunk). Empty: none.
    std::string xmp;
    // A JPEG's extended XMP: the rest of a packet too large for one
    // segment, joined from its pieces; `xmp` then names it by its GUID in
    // xmpNote:HasExtendedXMP. Formats with one XMP block write the two
    // merged into one packet. Empty: none.
    std::string xmpExtension;
    // IPTC-IIM records, as stored in the IPTC resource (8BIM 0x0404) of a
    // JPEG's APP13 segment and in TIFF's IPTC tag (33723). Empty: none.
    std::vector<std::uint8_t> iptc;
    std::optional<RenderingIntent> srgbIntent; // the file declares sRGB
    std::optional<std::uint32_t> gamma;        // encoding exponent x 100000 (45455 = 1/2.2)
    std::optional<Chromaticities> chromaticities;
    std::optional<CodingPoints> codingPoints;
    std::vector<TextEntry> text;
    std::optional<PixelDensity> density;
};

// The bytes the metadata holds (its profile, its blocks and its text), for
// counting against the memory cap.
std::uint64_t MetadataBytes(const PictureMetadata &metadata);

// Whether the samples are linear light rather than sRGB-like encoded
// values: the coding points say so (transfer 8), or a gamma of 1.0 is the
// only colour information. Everything else, untagged files included, is
// taken as sRGB.
bool HasLinearSamples(const PictureMetadata &metadata);

// The metadata of the picture resampled from srcWidth x srcHeight to
// dstWidth x dstHeight: everything kept, the density too, with the EXIF
// block's pixel dimensions set to the new size and its thumbnail (of the
// old picture) removed.
PictureMetadata ResizedMetadata(const PictureMetadata &metadata, int srcWidth, int srcHeight,
                                int dstWidth, int dstHeight);

// Which of the metadata a picture keeps (resize's --strip, --strip-all and
// --strip-gps say otherwise).
struct KeptMetadata {
    bool described = true; // EXIF, XMP, IPTC and text
    bool profile = true;   // the ICC profile
    bool location = true;  // the coordinates in EXIF and XMP
};

// `metadata` without what `kept` leaves out. The density and the compact
// colour tags (sRGB, gamma, chromaticities, coding points) always stay.
PictureMetadata StrippedMetadata(const PictureMetadata &metadata, const KeptMetadata &kept);

} // namespace wfhost

#endif
