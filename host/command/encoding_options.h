// The options that choose how resize encodes its outputs, each format's
// own: their checks, the settings they make, and the refusal of one that
// would change none of the outputs (--quality on a PNG, say), naming the
// option that would.
#ifndef WFHOST_COMMAND_ENCODING_OPTIONS_H
#define WFHOST_COMMAND_ENCODING_OPTIONS_H

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "picture_file.h"

namespace wfhost {

struct EncodingOptions {
    std::optional<long long> quality;
    std::optional<long long> compression;
    std::optional<std::string> tiffCompression;
    bool lossless = false;
    bool progressive = false;
    std::optional<std::string> subsampling;

    // The options, for a command's table.
    std::vector<Option> options();

    // The settings they make (all but the format). Throws UsageError for a
    // value out of range.
    EncodeSettings settings() const;

    // Throws UsageError naming the first option given that applies to none
    // of `outputs`, the formats the outputs will be written in, and the
    // option that does the like for them. Nothing is refused when an
    // output's format is not known before it is read (`unknown`).
    void refuseUnused(const std::set<FileFormat> &outputs, bool unknown) const;
};

} // namespace wfhost

#endif
