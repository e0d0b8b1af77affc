/*
 * Measures a picture's metadata, tells whether its samples are linear, and derives resized or
 * stripped copies of it. The functions keep no state between calls and leave their input
 * untouched. What happens inside an EXIF or XMP block is left to ResizedExif, ExifWithoutLocation
 * and XmpWithoutLocation; the code here decides which blocks reach them.
 */
#include "picture_metadata.h"

#include "photo_metadata.h"

namespace wfhost {
namespace {

// Coding points: transfer characteristic 8 is linear light.
constexpr std::uint8_t kLinearTransfer = 8;
// A gamma within this of 1.0 (in units of 1/100000) counts as 1.0, the
// tolerance within which libpng itself treats two gamma values as equal.
constexpr std::uint32_t kGammaTolerance = 5000;

} // namespace

std::uint64_t MetadataBytes(const PictureMetadata &metadata) {
    std::uint64_t bytes = (metadata.iccProfile ? metadata.iccProfile->data.size() : 0) +
                          metadata.exif.size() + metadata.xmp.size() +
                          metadata.xmpExtension.size() + metadata.iptc.size();
    for (const TextEntry &entry : metadata.text) {
        // The entry's own size counts too, so many entries with tiny or empty strings still add up
        // against the cap.
        bytes += sizeof entry + entry.keyword.size() + entry.text.size() + entry.language.size() +
                 entry.translatedKeyword.size();
    }
    return bytes;
}

bool HasLinearSamples(const PictureMetadata &metadata) {
    // Coding points decide alone when present: any transfer other than 8 gives false, even beside
    // a gamma of 100000.
    if (metadata.codingPoints) {
        return metadata.codingPoints->transfer == kLinearTransfer;
    }
    // Returning here when gamma is absent is what makes the dereference below valid.
    if (metadata.iccProfile || metadata.srgbIntent || !metadata.gamma) {
        return false;
    }
    const std::uint32_t unit = 100000;
    const std::uint32_t gamma = *metadata.gamma;
    // Subtracting the smaller from the larger keeps the unsigned difference from wrapping: 95000
    // and 105000 both differ by 5000 and pass, 45455 differs by 54545 and fails.
    return (gamma > unit ? gamma - unit : unit - gamma) <= kGammaTolerance;
}

PictureMetadata ResizedMetadata(const PictureMetadata &metadata, int, int, int dstWidth,
                                int dstHeight) {
    PictureMetadata resized = metadata;
    if (!resized.exif.empty()) {
        resized.exif = ResizedExif(resized.exif, dstWidth, dstHeight);
    }
    return resized;
}

PictureMetadata StrippedMetadata(const PictureMetadata &metadata, const KeptMetadata &kept) {
    PictureMetadata stripped = metadata;
    if (!kept.described) {
        stripped.exif.clear();
        stripped.xmp.clear();
        stripped.xmpExtension.clear();
        stripped.iptc.clear();
        stripped.text.clear();
    }
    if (!kept.profile) {
        stripped.iccProfile.reset();
    }
    // Comes after the clearing above, so an EXIF block already dropped is not parsed for
    // coordinates.
    if (!kept.location) {
        if (!stripped.exif.empty()) {
            stripped.exif = ExifWithoutLocation(stripped.exif);
        }
        stripped.xmp = XmpWithoutLocation(stripped.xmp);
        stripped.xmpExtension = XmpWithoutLocation(stripped.xmpExtension);
    }
    return stripped;
}

} // namespace wfhost
