// Picture files in the formats wfhost reads and writes: which format a
// file name or the data itself asks for, and whole pictures read from a
// path (or "-", standard input) and written to an output file.
#ifndef WFHOST_PICTURE_FILE_H
#define WFHOST_PICTURE_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "heif_support.h"
#include "image.h"
#include "jpeg_io.h"
#include "output_file.h"
#include "picture_metadata.h"
#include "png_stream.h"
#include "tiff_io.h"
#include "webp_io.h"

namespace wfhost {

enum class FileFormat { Png, Jpeg, Tiff, Webp, Heic, Avif };

// The extension given to files written in the format: ".png", ".jpg",
// ".tif", ".webp", ".heic", ".avif".
std::string_view FormatExtension(FileFormat format);
// The format a file name's extension stands for, in any letter case: .png;
// .jpg, .jpeg, .jpe, .jfif; .tif, .tiff; .webp; .heic, .heif; .avif. None
// for any other extension or none.
std::optional<FileFormat> FormatOfExtension(std::string_view path);
// Every format wfhost reads and writes, for messages: by name ("png, jpeg
// or tiff"), by extension (".png, .jpg or .tif"), as people write them
// ("PNG, JPEG or TIFF").
std::string FormatNames();
std::string FormatExtensions();
std::string FormatTitles();
// One format as people write it: "PNG", "WebP".
std::string_view FormatTitle(FileFormat format);
// The format of a name such as "png", "jpeg" or "jpg", in any letter case.
std::optional<FileFormat> FormatNamed(std::string_view name);
// The format whose signature the data starts with.
std::optional<FileFormat> FormatOfSignature(const std::uint8_t *data, std::size_t size);

struct Picture {
    Image image;
    PictureMetadata metadata;
    FileFormat format = FileFormat::Png;
};

// Reads a picture file of any format wfhost reads, whichever it is, or
// standard input for "-". Throws Error naming the file (or standard input)
// when it cannot be read, is of no such format, is corrupt, or needs more
// than `memoryCap` bytes.
Picture ReadPicture(const std::string &path, std::uint64_t memoryCap);

// The same for data in memory; messages name no file.
Picture DecodePicture(const std::uint8_t *data, std::size_t size, std::uint64_t memoryCap);

// A picture file opened for reading row by row (picture_stream.h). The
// reader owns the open file, or the whole input held in memory when it
// cannot be read twice (standard input, a pipe).
struct PictureSource {
    std::unique_ptr<PictureReader> reader;
    FileFormat format = FileFormat::Png;
};

// Opens a picture file of any format wfhost reads, or standard input for
// "-", with the same errors as ReadPicture for what the header shows.
// `page` counts from 1 in a file of several pages; 0 takes the first and
// leaves a note (PictureReader::notes) when there are more. A page past the
// last is an error.
PictureSource OpenPicture(const std::string &path, std::uint64_t memoryCap, int page = 0);

struct EncodeSettings {
    FileFormat format = FileFormat::Png;
    int jpegQuality = kDefaultJpegQuality;
    int pngCompression = kDefaultPngCompression;
    TiffSettings tiff{};
    WebpSettings webp{};
    JpegOptions jpeg{};
    HeifSettings heif{}; // its choice of AVIF or HEIC follows `format`
};

// A writer of `format` pictures into `file` in the settings' file format;
// the metadata goes out with the header. The caller commits the file after
// the writer's finish().
std::unique_ptr<PictureWriter> OpenPictureWriter(OutputFile &file, const PictureFormat &format,
                                                 const PictureMetadata &metadata,
                                                 const EncodeSettings &settings);

// Encodes the whole picture into `file`, which the caller commits.
void WritePicture(OutputFile &file, const Image &image, const PictureMetadata &metadata,
                  const EncodeSettings &settings);

// The versions of the codec libraries in use: "libpng 1.6.39, libjpeg-turbo
// 2.1.5, libtiff 4.5.0, libwebp 1.2.4, libheif 1.15.1 (...)".
std::string CodecVersions();

} // namespace wfhost

#endif
