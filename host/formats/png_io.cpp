#include "png_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "error.h"
#include "memory_output.h"
#include "output_file.h"
#include "picture_file.h"

namespace wfhost {
namespace {

using FilePointer = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// Every row of `reader`, and its metadata as it stands at the end.
Image WholePng(PictureReader &reader, std::uint64_t memoryCap, const std::string &context,
               PictureMetadata *metadata) {
    Image image = ReadWholePicture(reader, memoryCap, context);
    if (metadata != nullptr) {
        *metadata = reader.metadata();
    }
    return image;
}

// A PNG file opened for reading row by row; the Error messages of the
// reader name the file, and the reader owns the open file.
std::unique_ptr<PictureReader> OpenPngFile(const std::string &path, std::uint64_t memoryCap) {
    const std::string context = "cannot read '" + path + "': ";
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw Error(context + "it is a directory");
    }
    // libpng reads the file itself, in pieces, so it is never held whole.
    FilePointer file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        throw Error(context + std::strerror(errno));
    }
    return std::make_unique<PngReader>(std::move(file), memoryCap, context);
}

} // namespace

Image DecodePng(const std::uint8_t *data, std::size_t size, std::uint64_t memoryCap,
                PictureMetadata *metadata) {
    if (size == 0) {
        throw Error("not a PNG file");
    }
    // Read-only: fmemopen never writes through the pointer in "rb" mode.
    const FilePointer stream(fmemopen(const_cast<std::uint8_t *>(data), size, "rb"), &std::fclose);
    if (!stream) {
        throw Error(std::string("cannot decode PNG data: ") + std::strerror(errno));
    }
    PngReader reader(stream.get(), memoryCap, "");
    return WholePng(reader, memoryCap, "", metadata);
}

Image ReadPngFile(const std::string &path, std::uint64_t memoryCap, PictureMetadata *metadata) {
    const std::unique_ptr<PictureReader> reader = OpenPngFile(path, memoryCap);
    return WholePng(*reader, memoryCap, "cannot read '" + path + "': ", metadata);
}

std::vector<std::uint8_t> EncodePng(const Image &image, const PictureMetadata &metadata,
                                    int compression) {
    const std::string context = "cannot encode PNG: ";
    MemoryOutput output(context);
    PngWriter writer(output.stream(), FormatOf(image), metadata, compression, context);
    WriteWholePicture(writer, image, metadata);
    return output.take();
}

void WritePng(OutputFile &file, const Image &image, const PictureMetadata &metadata,
              int compression) {
    WritePicture(file, image, metadata, {FileFormat::Png, kDefaultJpegQuality, compression});
}

void WritePngFile(const std::string &path, const Image &image, const PictureMetadata &metadata,
                  int compression) {
    OutputFile file(path);
    WritePng(file, image, metadata, compression);
    file.commit();
}

} // namespace wfhost
