// PNG input and output through libpng's simplified png_image API. Samples
// come back as the file stores them (gray, gray+alpha, RGB or RGBA at 8 or 16
// bits); palette pictures come back as RGB or RGBA.
#ifndef WFHOST_PNG_IO_H
#define WFHOST_PNG_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image.h"
#include "memory_cap.h"
#include "output_file.h"

namespace wfhost {

// Decodes a whole PNG held in memory. Throws Error with a one-line reason
// when the data is not a PNG, is corrupt or truncated, or when the decoded
// picture would take more than `memoryCap` bytes.
Image DecodePng(const std::uint8_t *data, std::size_t size, std::uint64_t memoryCap);

// Decodes the PNG that `stream` holds from its start; every Error message
// starts with `context`.
Image ReadPng(std::FILE *stream, std::uint64_t memoryCap, const std::string &context);

// Reads and decodes a file; the Error message names the file.
Image ReadPngFile(const std::string &path, std::uint64_t memoryCap);

enum class PngSpeed { Fast, Small };

std::vector<std::uint8_t> EncodePng(const Image &image, PngSpeed speed = PngSpeed::Fast);

// Writes the whole PNG to `file`, which the caller commits.
void WritePng(OutputFile &file, const Image &image, PngSpeed speed = PngSpeed::Fast);

// Writes through a temporary file beside `path`, renamed when complete.
void WritePngFile(const std::string &path, const Image &image, PngSpeed speed = PngSpeed::Fast);

} // namespace wfhost

#endif
