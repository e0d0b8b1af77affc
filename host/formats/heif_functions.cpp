// The table of the HEIF code, which the HEIF module hands to wfhost and
// the programs that link the code in give to LinkHeif().
#include "heif_io.h"

namespace wfhost {
namespace {

std::unique_ptr<PictureReader> OpenReader(std::FILE *stream, std::uint64_t memoryCap, int page,
                                          std::string context) {
    return std::make_unique<HeifReader>(stream, memoryCap, page, std::move(context));
}

std::unique_ptr<PictureWriter> OpenWriter(std::FILE *stream, const PictureFormat &format,
                                          const PictureMetadata &metadata,
                                          const HeifSettings &settings, std::string context) {
    return std::make_unique<HeifWriter>(stream, format, metadata, settings, std::move(context));
}

} // namespace

const HeifFunctions &LinkedHeif() {
    static const HeifFunctions functions{HeifVersion, IsHeif, IsAvif, OpenReader, OpenWriter};
    return functions;
}

} // namespace wfhost
