/*
 * Turns the encoding options into EncodeSettings and rejects those that could not affect any
 * output. A command puts options() into its table, and parsing fills the members through the
 * pointers given there; settings() and refuseUnused() read them afterwards. Numbers and names are
 * kept as typed until settings() checks them, so a bad value is found there and not during
 * parsing. An unset optional means the option was not given, which lets each format keep its own
 * default and lets refuseUnused() tell an explicit default from none.
 */
#include "encoding_options.h"

#include <algorithm>

namespace wfhost {
namespace {

// --quality, or each lossy format's own default (`fallback`).
int CheckedQuality(const std::optional<long long> &quality, int fallback) {
    // The fallback is returned unchecked; only a value the user typed is compared with the range.
    if (!quality) {
        return fallback;
    }
    // One range, named for JPEG, serves the lossy formats alike. The test is made on the long
    // long, so a huge number is refused before the cast to int could change it.
    if (*quality < kMinJpegQuality || *quality > kMaxJpegQuality) {
        throw UsageError("--quality must be between " + std::to_string(kMinJpegQuality) + " and " +
                         std::to_string(kMaxJpegQuality));
    }
    return static_cast<int>(*quality);
}

// Level 0 is a valid choice and differs from no option at all, so absence has to be tested on the
// optional and not on its value.
int CheckedCompression(const std::optional<long long> &level) {
    if (!level) {
        return kDefaultPngCompression;
    }
    if (*level < kMinPngCompression || *level > kMaxPngCompression) {
        throw UsageError("--compression must be between " + std::to_string(kMinPngCompression) +
                         " and " + std::to_string(kMaxPngCompression));
    }
    return static_cast<int>(*level);
}

// Deflate as the default is also stated in the help text, and the accepted names are repeated in
// the message below; a change to either has to be made in each place.
TiffCompression CheckedTiffCompression(const std::optional<std::string> &name) {
    if (!name) {
        return TiffCompression::Deflate;
    }
    const std::optional<TiffCompression> compression = TiffCompressionNamed(*name);
    if (!compression) {
        throw UsageError("--tiff-compression must be deflate, lzw or none, not '" + *name + "'");
    }
    return *compression;
}

// Without the option the result stays empty and no default is chosen here. The help describes that
// default as depending on the quality, so the choice has to be left to the encoder.
std::optional<ChromaSubsampling> CheckedSubsampling(const std::optional<std::string> &name) {
    if (!name) {
        return std::nullopt;
    }
    if (*name == "444") {
        return ChromaSubsampling::Full444;
    }
    if (*name == "422") {
        return ChromaSubsampling::Half422;
    }
    if (*name == "420") {
        return ChromaSubsampling::Quarter420;
    }
    throw UsageError("--subsampling must be 444, 422 or 420, not '" + *name + "'");
}

// The option that sets how each format compresses, for the message that
// refuses another.
std::string CompressionOption(FileFormat format) {
    switch (format) {
    case FileFormat::Png:
        return "--compression";
    case FileFormat::Tiff:
        return "--tiff-compression";
    case FileFormat::Jpeg:
        return "--quality";
    case FileFormat::Webp:
    case FileFormat::Heic:
    case FileFormat::Avif:
        return "--quality or --lossless";
    }
    // Reached only for a value that none of the cases names. A new format needs its case above, or
    // refuseUnused would suggest an option with no name.
    return "";
}

} // namespace

// The table points at this object's own members, so the object must stay alive and in place until
// the command line has been parsed. The defaults shown come from the constants settings() uses,
// but the ranges are plain text and must be kept in step with the checks.
std::vector<Option> EncodingOptions::options() {
    return {
        {"quality", 'q', "Q",
         "JPEG, WebP, HEIC and AVIF quality, 1 to 100 (default " +
             std::to_string(kDefaultJpegQuality) + " for JPEG, " +
             std::to_string(kDefaultWebpQuality) + " for WebP, " +
             std::to_string(kDefaultHeifQuality) + " for HEIC and AVIF)",
         &quality},
        {"progressive", 0, "", "write JPEG in progressive scans", &progressive},
        {"subsampling", 0, "444|422|420",
         "JPEG chroma resolution: full, half across, half both ways (default: 444 from "
         "quality 90 up, 420 below)",
         &subsampling},
        {"lossless", 0, "", "write WebP, HEIC or AVIF losslessly (default: lossy at --quality)",
         &lossless},
        {"compression", 0, "N",
         "PNG compression, 0 (none) to 9 (smallest; default " +
             std::to_string(kDefaultPngCompression) + ")",
         &compression},
        {"tiff-compression", 0, "NAME", "TIFF compression: deflate (default), lzw or none",
         &tiffCompression},
    };
}

// Checks every option, whatever the output formats are: an out-of-range --compression throws even
// when only a JPEG is written. One --quality feeds three settings, so 80 gives 80 to each, while
// leaving it out gives each its own default.
EncodeSettings EncodingOptions::settings() const {
    EncodeSettings settings;
    settings.jpegQuality = CheckedQuality(quality, kDefaultJpegQuality);
    settings.jpeg.progressive = progressive;
    settings.jpeg.subsampling = CheckedSubsampling(subsampling);
    settings.webp.quality = CheckedQuality(quality, kDefaultWebpQuality);
    settings.webp.lossless = lossless;
    settings.heif.quality = CheckedQuality(quality, kDefaultHeifQuality);
    settings.heif.lossless = lossless;
    settings.pngCompression = CheckedCompression(compression);
    settings.tiff.compression = CheckedTiffCompression(tiffCompression);
    return settings;
}

void EncodingOptions::refuseUnused(const std::set<FileFormat> &outputs, bool unknown) const {
    // With no outputs the search below would find no match, and every given option would be
    // refused, so the empty set has to return early.
    if (unknown || outputs.empty()) {
        return;
    }
    struct Given {
        const char *name;
        bool given;
        std::set<FileFormat> applies;
    };
    // The table's order decides which option is reported when several are unused, not their order
    // on the command line.
    const Given all[] = {
        {"--quality",
         quality.has_value(),
         {FileFormat::Jpeg, FileFormat::Webp, FileFormat::Heic, FileFormat::Avif}},
        {"--progressive", progressive, {FileFormat::Jpeg}},
        {"--subsampling", subsampling.has_value(), {FileFormat::Jpeg}},
        {"--lossless", lossless, {FileFormat::Webp, FileFormat::Heic, FileFormat::Avif}},
        {"--compression", compression.has_value(), {FileFormat::Png}},
        {"--tiff-compression", tiffCompression.has_value(), {FileFormat::Tiff}},
    };
    for (const Given &option : all) {
        // One matching output is enough. With PNG and JPEG outputs --quality passes because JPEG
        // uses it; with PNG and TIFF it is refused, and the message suggests --compression for the
        // one and --tiff-compression for the other.
        if (!option.given || std::any_of(outputs.begin(), outputs.end(), [&](FileFormat format) {
                return option.applies.count(format) != 0;
            })) {
            continue;
        }
        std::string formats;
        std::string instead;
        // A std::set iterates in the enumeration's order, so the formats are named in that order
        // and not in that of the output files.
        for (const FileFormat format : outputs) {
            formats += (formats.empty() ? "" : " or ") + std::string(FormatTitle(format));
            instead += (instead.empty() ? "" : "; ") + CompressionOption(format) + " for " +
                       std::string(FormatTitle(format));
        }
        std::string applies;
        for (const FileFormat format : option.applies) {
            applies += (applies.empty() ? "" : " and ") + std::string(FormatTitle(format));
        }
        throw UsageError(std::string(option.name) + " has no effect on " + formats +
                         " output (it applies to " + applies + "; use " + instead + ")");
    }
}

} // namespace wfhost
