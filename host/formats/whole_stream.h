// All of a stream read into memory, for decoders that need the whole file
// at once (WebP, HEIF) and for input that cannot be read twice (standard
// input, a pipe).
#ifndef WFHOST_WHOLE_STREAM_H
#define WFHOST_WHOLE_STREAM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wfhost {

// The rest of `stream`, from its current position. Throws Error starting
// with `context` when it cannot be read or is larger than `memoryCap`.
std::vector<std::uint8_t> ReadWholeStream(std::FILE *stream, std::uint64_t memoryCap,
                                          const std::string &context);

} // namespace wfhost

#endif
