// What photo_metadata.h does through exiv2: the code of the metadata module,
// reached through PhotoMetadataFunctions.
#include "photo_metadata.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include <exiv2/exiv2.hpp>

namespace wfhost {
// Apart from the declarations of photo_metadata.h, whose functions call
// these through the module's table.
namespace by_exiv2 {
namespace {

// exiv2 keeps state shared by every call (the XMP toolkit's, its log
// level), so every call into it is made under this one lock. The blocks
// are small and read once per file: nothing waits long.
std::mutex &Exiv2Lock() {
    static std::mutex lock;
    return lock;
}

// The XMP toolkit stopped at exit: exiv2 frees the names of the XMP
// namespaces it registered while reading packets only there, and otherwise
// destroys its table of them at exit without them (which LeakSanitizer
// reports once exiv2 comes in a module).
void StopXmpToolkit() {
    const std::lock_guard<std::mutex> held(Exiv2Lock());
    Exiv2::XmpParser::terminate();
}

// Runs `use` under the lock, with exiv2 set up once: silent (a file's
// faults are the caller's to judge) and the XMP toolkit started (and
// stopped at exit: registered after exiv2's tables were made, the handler
// runs before they are destroyed). What exiv2 throws on data it cannot
// read turns into `fallback`; running out of memory stays what it is.
template <typename Result, typename Use>
Result WithExiv2(Result fallback, Use use) {
    const std::lock_guard<std::mutex> held(Exiv2Lock());
    static const bool ready = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        if (!Exiv2::XmpParser::initialize()) {
            return false;
        }
        std::atexit(StopXmpToolkit);
        return true;
    }();
    if (!ready) {
        return fallback;
    }
    try {
        return use();
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return fallback;
    }
}

constexpr const char *kOrientation = "Exif.Image.Orientation";
constexpr const char *kXResolution = "Exif.Image.XResolution";
constexpr const char *kYResolution = "Exif.Image.YResolution";
constexpr const char *kResolutionUnit = "Exif.Image.ResolutionUnit";

// The block decoded, or nothing when exiv2 cannot read it. Call under the
// lock.
std::optional<std::pair<Exiv2::ExifData, Exiv2::ByteOrder>>
DecodedExif(const std::vector<std::uint8_t> &exif) {
    if (exif.empty() || exif.size() > UINT32_MAX) {
        return std::nullopt;
    }
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(data, exif.data(), static_cast<std::uint32_t>(exif.size()));
    if (order == Exiv2::invalidByteOrder) {
        return std::nullopt;
    }
    return std::pair{std::move(data), order};
}

// The block with `edit` applied to its decoded form, encoded again in its
// own byte order; empty when exiv2 cannot read it.
template <typename Edit>
std::vector<std::uint8_t> EditedExif(const std::vector<std::uint8_t> &exif, Edit edit) {
    return WithExiv2(std::vector<std::uint8_t>(), [&] {
        auto decoded = DecodedExif(exif);
        if (!decoded) {
            return std::vector<std::uint8_t>();
        }
        auto &[data, order] = *decoded;
        edit(data);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, data);
        return std::vector<std::uint8_t>(blob.begin(), blob.end());
    });
}

std::optional<long> LongValue(const Exiv2::ExifData &data, const char *key) {
    const auto found = data.findKey(Exiv2::ExifKey(key));
    if (found == data.end() || found->count() == 0) {
        return std::nullopt;
    }
    return found->toLong();
}

// A resolution as pixels per unit, rounded; none unless it is positive and
// fits the density's 32 bits.
std::optional<std::uint32_t> ResolutionValue(const Exiv2::ExifData &data, const char *key) {
    const auto found = data.findKey(Exiv2::ExifKey(key));
    if (found == data.end() || found->count() == 0) {
        return std::nullopt;
    }
    const Exiv2::Rational value = found->toRational();
    if (value.first <= 0 || value.second <= 0) {
        return std::nullopt;
    }
    // In 64 bits: the 32-bit numerator plus half the denominator can overflow.
    const std::int64_t rounded = (std::int64_t{value.first} + value.second / 2) / value.second;
    if (rounded < 1 || rounded > std::int64_t{UINT32_MAX}) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(rounded);
}

std::optional<PixelDensity> DensityOf(const Exiv2::ExifData &data) {
    const std::optional<std::uint32_t> x = ResolutionValue(data, kXResolution);
    const std::optional<std::uint32_t> y = ResolutionValue(data, kYResolution);
    if (!x || !y) {
        return std::nullopt;
    }
    // EXIF's units: 1 none, 2 inches (the default), 3 centimetres.
    const long unit = LongValue(data, kResolutionUnit).value_or(2);
    PixelDensity density{*x, *y, PixelDensity::Unit::PerInch};
    if (unit == 1) {
        density.unit = PixelDensity::Unit::None;
    } else if (unit == 3) {
        density.unit = PixelDensity::Unit::PerCentimetre;
    } else if (unit != 2) {
        return std::nullopt;
    }
    return density;
}

// Whether an XMP key ("Xmp.exif.GPSLatitude",
// "Xmp.Iptc4xmpExt.LocationShown[1]/Iptc4xmpExt:GPSLatitude") names a
// coordinate: one of the names along its path starts with "GPS".
bool IsLocationKey(const std::string &key) {
    std::size_t start = 0;
    // Names start after the key's group ("Xmp.exif.") and after each '/',
    // ':' or '.' of the path.
    for (std::size_t at = 0; at <= key.size(); ++at) {
        if (at == key.size() || key[at] == '/' || key[at] == ':' || key[at] == '.') {
            const std::string name = key.substr(start, at - start);
            if (name.size() >= 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'G' &&
                std::toupper(static_cast<unsigned char>(name[1])) == 'P' &&
                std::toupper(static_cast<unsigned char>(name[2])) == 'S') {
                return true;
            }
            start = at + 1;
        }
    }
    return false;
}

// The packet decoded, or nothing. Call under the lock.
std::optional<Exiv2::XmpData> DecodedXmp(const std::string &xmp) {
    Exiv2::XmpData data;
    if (Exiv2::XmpParser::decode(data, xmp) != 0) {
        return std::nullopt;
    }
    return data;
}

std::string EncodedXmp(const Exiv2::XmpData &data) {
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, data) != 0) {
        return {};
    }
    return packet;
}

constexpr const char *kHasExtendedXmp = "Xmp.xmpNote.HasExtendedXMP";

ExifFacts ReadExifFacts(const std::vector<std::uint8_t> &exif) {
    return WithExiv2(ExifFacts{}, [&] {
        ExifFacts facts;
        const auto decoded = DecodedExif(exif);
        if (!decoded) {
            return facts;
        }
        const Exiv2::ExifData &data = decoded->first;
        facts.readable = true;
        const long orientation = LongValue(data, kOrientation).value_or(1);
        facts.orientation =
            orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
        facts.density = DensityOf(data);
        return facts;
    });
}

std::vector<std::uint8_t> UprightExif(const std::vector<std::uint8_t> &exif, int orientation) {
    return EditedExif(exif, [&](Exiv2::ExifData &data) {
        data[kOrientation] = static_cast<std::uint16_t>(1);
        if (orientation < 5) {
            return;
        }
        const auto x = data.findKey(Exiv2::ExifKey(kXResolution));
        const auto y = data.findKey(Exiv2::ExifKey(kYResolution));
        if (x != data.end() && y != data.end() && x->count() > 0 && y->count() > 0) {
            const Exiv2::URational across(static_cast<std::uint32_t>(x->toRational().first),
                                          static_cast<std::uint32_t>(x->toRational().second));
            const Exiv2::URational down(static_cast<std::uint32_t>(y->toRational().first),
                                        static_cast<std::uint32_t>(y->toRational().second));
            data[kXResolution] = down;
            data[kYResolution] = across;
        }
    });
}

std::vector<std::uint8_t> ResizedExif(const std::vector<std::uint8_t> &exif, int width,
                                      int height) {
    return EditedExif(exif, [&](Exiv2::ExifData &data) {
        Exiv2::ExifThumb(data).erase();
        for (const auto &[key, size] : {std::pair{"Exif.Photo.PixelXDimension", width},
                                        std::pair{"Exif.Photo.PixelYDimension", height}}) {
            const auto found = data.findKey(Exiv2::ExifKey(key));
            if (found != data.end()) {
                data[key] = static_cast<std::uint32_t>(size);
            }
        }
    });
}

std::vector<std::uint8_t> ExifWithoutLocation(const std::vector<std::uint8_t> &exif) {
    return EditedExif(exif, [](Exiv2::ExifData &data) {
        for (auto at = data.begin(); at != data.end();) {
            if (at->groupName() == "GPSInfo" || at->key() == "Exif.Image.GPSTag") {
                at = data.erase(at);
            } else {
                ++at;
            }
        }
    });
}

std::vector<std::uint8_t> SrgbExif(const std::vector<std::uint8_t> &exif) {
    return EditedExif(exif, [](Exiv2::ExifData &data) {
        constexpr const char *kColorSpace = "Exif.Photo.ColorSpace";
        constexpr const char *kInteropIndex = "Exif.Iop.InteroperabilityIndex";
        if (data.findKey(Exiv2::ExifKey(kColorSpace)) != data.end()) {
            data[kColorSpace] = static_cast<std::uint16_t>(1);
        }
        const auto index = data.findKey(Exiv2::ExifKey(kInteropIndex));
        if (index != data.end() && index->toString() == "R03") {
            data[kInteropIndex] = std::string("R98");
        }
    });
}

std::string XmpWithoutLocation(const std::string &xmp) {
    return WithExiv2(std::string(), [&] {
        std::optional<Exiv2::XmpData> data = DecodedXmp(xmp);
        if (!data) {
            return std::string();
        }
        bool changed = false;
        for (auto at = data->begin(); at != data->end();) {
            if (IsLocationKey(at->key())) {
                at = data->erase(at);
                changed = true;
            } else {
                ++at;
            }
        }
        return changed ? EncodedXmp(*data) : xmp;
    });
}

std::string MergedXmp(const std::string &xmp, const std::string &extension) {
    return WithExiv2(xmp, [&] {
        std::optional<Exiv2::XmpData> main = DecodedXmp(xmp);
        const std::optional<Exiv2::XmpData> more = DecodedXmp(extension);
        if (!main || !more) {
            return xmp;
        }
        for (const Exiv2::Xmpdatum &datum : *more) {
            main->add(datum);
        }
        const auto note = main->findKey(Exiv2::XmpKey(kHasExtendedXmp));
        if (note != main->end()) {
            main->erase(note);
        }
        const std::string merged = EncodedXmp(*main);
        return merged.empty() ? xmp : merged;
    });
}

std::vector<std::uint8_t> IptcOfPhotoshopResources(const std::vector<std::uint8_t> &resources) {
    if (resources.size() > LONG_MAX) {
        return {};
    }
    return WithExiv2(std::vector<std::uint8_t>(), [&] {
        const Exiv2::byte *record = nullptr;
        std::uint32_t header = 0;
        std::uint32_t size = 0;
        if (Exiv2::Photoshop::locateIptcIrb(resources.data(), static_cast<long>(resources.size()),
                                            &record, &header, &size) != 0 ||
            record == nullptr) {
            return std::vector<std::uint8_t>();
        }
        const std::size_t start = static_cast<std::size_t>(record - resources.data()) + header;
        if (start > resources.size() || size > resources.size() - start) {
            return std::vector<std::uint8_t>();
        }
        return std::vector<std::uint8_t>(resources.begin() + static_cast<std::ptrdiff_t>(start),
                                         resources.begin() +
                                             static_cast<std::ptrdiff_t>(start + size));
    });
}

std::string ExtendedXmpGuid(const std::string &xmp) {
    return WithExiv2(std::string(), [&] {
        const std::optional<Exiv2::XmpData> data = DecodedXmp(xmp);
        if (!data) {
            return std::string();
        }
        const auto note = data->findKey(Exiv2::XmpKey(kHasExtendedXmp));
        if (note == data->end()) {
            return std::string();
        }
        const std::string guid = note->toString();
        const bool hex = guid.size() == 32 && std::all_of(guid.begin(), guid.end(), [](char c) {
                             return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                         });
        return hex ? guid : std::string();
    });
}

std::string Exiv2Version() {
    return std::string("exiv2 ") + Exiv2::versionString();
}

} // namespace
} // namespace by_exiv2

const PhotoMetadataFunctions &LinkedPhotoMetadata() {
    static const PhotoMetadataFunctions functions{
        by_exiv2::Exiv2Version,        by_exiv2::ReadExifFacts,
        by_exiv2::UprightExif,         by_exiv2::ResizedExif,
        by_exiv2::ExifWithoutLocation, by_exiv2::SrgbExif,
        by_exiv2::XmpWithoutLocation,  by_exiv2::MergedXmp,
        by_exiv2::ExtendedXmpGuid,     by_exiv2::IptcOfPhotoshopResources};
    return functions;
}

} // namespace wfhost
