// The photographer's metadata blocks, read and edited through exiv2: the
// orientation and resolution an EXIF block declares, the block brought up
// to date for a picture turned upright or resized, and the location taken
// out of EXIF and XMP. Every function takes and gives the blocks as
// PictureMetadata holds them, so it serves every file format alike. A block
// exiv2 cannot read gives no facts, and is left out of what is made from it
// (an EXIF block that cannot be updated would describe another picture).
// Safe to call from several threads at once.
//
// exiv2 is in the metadata module (wfhost-metadata.so:
// photo_metadata_exiv2.cpp, base/host_module.h), loaded the first time a
// block is there to read or edit, so that pictures without EXIF or XMP, and
// the commands that read none, never load it. A function given a block
// throws ModuleUnavailable, an Error ("EXIF, XMP and IPTC support is not
// installed: ..."), when the module is not there or cannot be loaded.
#ifndef WFHOST_PHOTO_METADATA_H
#define WFHOST_PHOTO_METADATA_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture_metadata.h"

namespace wfhost {

// What a reader needs to know of an EXIF block.
struct ExifFacts {
    bool readable = false;
    int orientation = 1;                 // 1 to 8; 1 when it declares none
    std::optional<PixelDensity> density; // XResolution, YResolution, ResolutionUnit
};

ExifFacts ReadExifFacts(const std::vector<std::uint8_t> &exif);

// The block for the picture turned upright from `orientation`: orientation
// 1, and for 5 to 8 (a quarter turn or a transposition) the X and Y
// resolutions swapped.
std::vector<std::uint8_t> UprightExif(const std::vector<std::uint8_t> &exif, int orientation);

// The block for the picture resampled to width x height: PixelXDimension and
// PixelYDimension set to the new size (where the block has them), the
// embedded thumbnail removed.
std::vector<std::uint8_t> ResizedExif(const std::vector<std::uint8_t> &exif, int width, int height);

// The block without its GPS directory.
std::vector<std::uint8_t> ExifWithoutLocation(const std::vector<std::uint8_t> &exif);

// The block for the picture converted to sRGB: ColorSpace 1 (sRGB) where
// the block has a ColorSpace, and the interoperability index R98 (sRGB)
// where it said R03 (Adobe RGB), so that a reader that goes by EXIF alone
// takes the colours as they now are.
std::vector<std::uint8_t> SrgbExif(const std::vector<std::uint8_t> &exif);

// The packet without its coordinates: every property whose name, or the
// name of a field of a structure it belongs to, starts with "GPS" (in any
// letter case and namespace: exif:GPSLatitude, the GPS fields of
// Iptc4xmpExt:LocationShown, a drone maker's GpsLongitude). Place names
// stay. The packet comes back byte for byte when it holds no such property,
// and empty when exiv2 cannot read it.
std::string XmpWithoutLocation(const std::string &xmp);

// One packet holding what `xmp` and a JPEG's extended XMP `extension` hold
// together, without the note that points to the extension, for formats
// with one XMP block; `xmp` as it is when there is no extension, or when
// exiv2 cannot read the two.
std::string MergedXmp(const std::string &xmp, const std::string &extension);

// The GUID (32 hexadecimal digits) by which a packet names its extended XMP
// in xmpNote:HasExtendedXMP, or empty.
std::string ExtendedXmpGuid(const std::string &xmp);

// The IPTC records among Photoshop's image resources (a JPEG's APP13
// segments hold a list of them, joined); empty when there are none.
std::vector<std::uint8_t> IptcOfPhotoshopResources(const std::vector<std::uint8_t> &resources);

// Photoshop image resources holding the IPTC records, for an APP13 segment.
std::vector<std::uint8_t> PhotoshopResourcesOfIptc(const std::vector<std::uint8_t> &iptc);

// "exiv2 0.27.6", or "EXIF, XMP and IPTC support not installed" when the
// module cannot be loaded.
std::string PhotoMetadataVersion();

// What the metadata module offers: the functions above that use exiv2.
struct PhotoMetadataFunctions {
    std::string (*version)();
    ExifFacts (*readExifFacts)(const std::vector<std::uint8_t> &exif);
    std::vector<std::uint8_t> (*uprightExif)(const std::vector<std::uint8_t> &exif,
                                             int orientation);
    std::vector<std::uint8_t> (*resizedExif)(const std::vector<std::uint8_t> &exif, int width,
                                             int height);
    std::vector<std::uint8_t> (*exifWithoutLocation)(const std::vector<std::uint8_t> &exif);
    std::vector<std::uint8_t> (*srgbExif)(const std::vector<std::uint8_t> &exif);
    std::string (*xmpWithoutLocation)(const std::string &xmp);
    std::string (*mergedXmp)(const std::string &xmp, const std::string &extension);
    std::string (*extendedXmpGuid)(const std::string &xmp);
    std::vector<std::uint8_t> (*iptcOfPhotoshopResources)(
        const std::vector<std::uint8_t> &resources);
};

// The exiv2 code linked into this program (the library
// wfhost_photo_metadata), and the functions above made to use it instead
// of the module's: for the programs that link it in, the tests and the
// fuzzers.
const PhotoMetadataFunctions &LinkedPhotoMetadata();
void LinkPhotoMetadata(const PhotoMetadataFunctions &functions);

} // namespace wfhost

#endif
