// HEIC and AVIF as the rest of wfhost reaches them: through the HEIF module
// (wfhost-heif.so: heif_read.cpp, heif_write.cpp and libheif with its
// codecs, base/host_module.h), loaded the first time a file turns out to be
// HEIF or one is to be written, so that the other commands and formats
// never load libheif, libde265, x265, dav1d and aom.
#ifndef WFHOST_HEIF_SUPPORT_H
#define WFHOST_HEIF_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "picture_stream.h"

namespace wfhost {

// libheif's own default quality, which most programs that write HEIF use.
inline constexpr int kDefaultHeifQuality = 50;

struct HeifSettings {
    bool av1 = true;                   // AVIF; else HEIC (HEVC)
    int quality = kDefaultHeifQuality; // 1 to 100, for lossy pictures
    bool lossless = false;
};

// What the HEIF module offers: the functions and classes of heif_io.h.
struct HeifFunctions {
    std::string (*version)();
    bool (*isHeif)(const std::uint8_t *data, std::size_t size);
    bool (*isAvif)(const std::uint8_t *data, std::size_t size);
    std::unique_ptr<PictureReader> (*openReader)(std::FILE *stream, std::uint64_t memoryCap,
                                                 int page, std::string context);
    std::unique_ptr<PictureWriter> (*openWriter)(std::FILE *stream, const PictureFormat &format,
                                                 const PictureMetadata &metadata,
                                                 const HeifSettings &settings, std::string context);
};

// The HEIF functions, the module's loaded if need be. Throws Error ("HEIF
// support is not installed: ...") when it is not there or cannot be loaded.
const HeifFunctions &Heif();
// Whether Heif() would succeed; if not, the message it would throw.
bool HeifAvailable(std::string *why = nullptr);

// Whether a file that starts with these bytes may be HEIF: it starts with
// an ftyp box. Only such files need the module to tell.
inline bool HasFileTypeBox(const std::uint8_t *data, std::size_t size) {
    return size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0;
}

// The HEIF code linked into this program (the library wfhost_heif), and
// Heif() made to give it instead of the module's: for the programs that
// link it in, the tests and the fuzzers.
const HeifFunctions &LinkedHeif();
void LinkHeif(const HeifFunctions &functions);

} // namespace wfhost

#endif
