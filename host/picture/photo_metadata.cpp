#include "photo_metadata.h"

#include "host_module.h"

namespace wfhost {
namespace {

Module<PhotoMetadataFunctions> &MetadataModule() {
    static Module<PhotoMetadataFunctions> module("metadata", "EXIF, XMP and IPTC support");
    return module;
}

const PhotoMetadataFunctions &Exiv2() {
    return MetadataModule().functions();
}

} // namespace

// Each function answers what needs no exiv2 (no block, nothing to merge)
// itself, so that only a picture with a block loads the module.

ExifFacts ReadExifFacts(const std::vector<std::uint8_t> &exif) {
    return exif.empty() ? ExifFacts{} : Exiv2().readExifFacts(exif);
}

std::vector<std::uint8_t> UprightExif(const std::vector<std::uint8_t> &exif, int orientation) {
    return exif.empty() ? exif : Exiv2().uprightExif(exif, orientation);
}

std::vector<std::uint8_t> ResizedExif(const std::vector<std::uint8_t> &exif, int width,
                                      int height) {
    return exif.empty() ? exif : Exiv2().resizedExif(exif, width, height);
}

std::vector<std::uint8_t> ExifWithoutLocation(const std::vector<std::uint8_t> &exif) {
    return exif.empty() ? exif : Exiv2().exifWithoutLocation(exif);
}

std::vector<std::uint8_t> SrgbExif(const std::vector<std::uint8_t> &exif) {
    return exif.empty() ? exif : Exiv2().srgbExif(exif);
}

std::string XmpWithoutLocation(const std::string &xmp) {
    return xmp.empty() ? xmp : Exiv2().xmpWithoutLocation(xmp);
}

std::string MergedXmp(const std::string &xmp, const std::string &extension) {
    return extension.empty() ? xmp : Exiv2().mergedXmp(xmp, extension);
}

std::string ExtendedXmpGuid(const std::string &xmp) {
    if (xmp.find("HasExtendedXMP") == std::string::npos) {
        return {};
    }
    return Exiv2().extendedXmpGuid(xmp);
}

std::vector<std::uint8_t> IptcOfPhotoshopResources(const std::vector<std::uint8_t> &resources) {
    return resources.empty() ? resources : Exiv2().iptcOfPhotoshopResources(resources);
}

std::vector<std::uint8_t> PhotoshopResourcesOfIptc(const std::vector<std::uint8_t> &iptc) {
    // One resource: "8BIM", its number (0x0404, IPTC), an empty name padded
    // to an even length, the data's length (32 bits, big-endian), the data
    // padded to an even length.
    std::vector<std::uint8_t> resource = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
    const auto size = static_cast<std::uint32_t>(iptc.size());
    for (const int shift : {24, 16, 8, 0}) {
        resource.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    resource.insert(resource.end(), iptc.begin(), iptc.end());
    if (iptc.size() % 2 != 0) {
        resource.push_back(0);
    }
    return resource;
}

std::string PhotoMetadataVersion() {
    return MetadataModule().available() ? Exiv2().version()
                                        : "EXIF, XMP and IPTC support not installed";
}

void LinkPhotoMetadata(const PhotoMetadataFunctions &functions) {
    MetadataModule().link(functions);
}

} // namespace wfhost
