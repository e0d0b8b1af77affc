// Whole PNG pictures in and out, for the commands that hold a picture in
// memory (the demo, the tests, the fuzzer); resize streams through
// png_stream.h instead. Samples come back as the file stores them (see
// PngReader), never premultiplied.
#ifndef WFHOST_PNG_IO_H
#define WFHOST_PNG_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "output_file.h"
#include "picture_metadata.h"
#include "png_stream.h"

namespace wfhost {

// Decodes a whole PNG held in memory. Throws Error with a one-line reason
// when the data is not a PNG, is corrupt or truncated, or when the decoded
// picture would take more than `memoryCap` bytes. The file's metadata goes
// to `metadata` when given.
Image DecodePng(const std::uint8_t *data, std::size_t size, std::uint64_t memoryCap,
                PictureMetadata *metadata = nullptr);

// Reads and decodes a file; the Error message names the file.
Image ReadPngFile(const std::string &path, std::uint64_t memoryCap,
                  PictureMetadata *metadata = nullptr);

std::vector<std::uint8_t> EncodePng(const Image &image, const PictureMetadata &metadata = {},
                                    int compression = kDefaultPngCompression);

// Writes the whole PNG to `file`, which the caller commits.
void WritePng(OutputFile &file, const Image &image, const PictureMetadata &metadata = {},
              int compression = kDefaultPngCompression);

// Writes through a temporary file beside `path`, renamed when complete.
void WritePngFile(const std::string &path, const Image &image, const PictureMetadata &metadata = {},
                  int compression = kDefaultPngCompression);

} // namespace wfhost

#endif
