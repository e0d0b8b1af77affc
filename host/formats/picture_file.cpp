#include "picture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "colour.h"
#include "error.h"
#include "host_module.h"
#include "memory_cap.h"
#include "photo_metadata.h"
#include "text_encoding.h"
#include "upright_reader.h"
#include "whole_stream.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace wfhost {
namespace {

using FilePointer = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
// Little- and big-endian TIFF, classic (42) and Big (43).
constexpr std::uint8_t kTiffSignatures[][4] = {
    {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
// RIFF, the size of what follows, WEBP.
constexpr std::size_t kWebpSignatureBytes = 12;
// HEIF's ftyp box with its brands, which say HEIC or AVIF.
constexpr std::size_t kLongestSignature = 64;

template <std::size_t N>
bool StartsWith(const std::uint8_t *data, std::size_t size, const std::uint8_t (&signature)[N]) {
    return size >= N && std::equal(signature, signature + N, data);
}

struct Names {
    FileFormat format;
    std::string_view title;
    std::string_view extension;
    std::vector<std::string_view> aliases; // names and extensions, lower case; the name first
};

const Names kNames[] = {
    {FileFormat::Png, "PNG", ".png", {"png"}},
    {FileFormat::Jpeg, "JPEG", ".jpg", {"jpeg", "jpg", "jpe", "jfif"}},
    {FileFormat::Tiff, "TIFF", ".tif", {"tiff", "tif"}},
    {FileFormat::Webp, "WebP", ".webp", {"webp"}},
    {FileFormat::Heic, "HEIC", ".heic", {"heic", "heif"}},
    {FileFormat::Avif, "AVIF", ".avif", {"avif"}},
};

// "a, b or c" of what `part` gives for each format.
template <typename Part>
std::string ListOf(Part part) {
    std::string list;
    const std::size_t count = std::size(kNames);
    for (std::size_t i = 0; i < count; ++i) {
        list += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(part(kNames[i]));
    }
    return list;
}

// Formats that hold one picture: a page past the first is an error.
void CheckSinglePage(int page, const std::string &context) {
    if (page > 1) {
        throw Error(context + "the file holds one picture, not a page " + std::to_string(page));
    }
}

const Names &NamesOf(FileFormat format) {
    return *std::find_if(std::begin(kNames), std::end(kNames),
                         [&](const Names &names) { return names.format == format; });
}

std::string ReadContext(const std::string &path) {
    return path == "-" ? std::string("cannot read standard input: ")
                       : "cannot read '" + path + "': ";
}

std::string WriteContext(const OutputFile &file) {
    return "cannot write " + file.shownName() + ": ";
}

// A reader together with what it reads from: the open file, or the whole
// input held in memory when it cannot be read twice.
class OwningReader final : public ForwardingReader {
public:
    OwningReader(FilePointer file, std::vector<std::uint8_t> data)
        : data_(std::move(data)), file_(std::move(file)) {}

    // Opens the reader of the format the first bytes announce.
    FileFormat open(std::uint64_t memoryCap, int page, const std::string &context) {
        std::uint8_t start[kLongestSignature] = {};
        const std::size_t got = std::fread(start, 1, sizeof start, file_.get());
        const std::optional<FileFormat> format = FormatOfSignature(start, got);
        std::string noHeif;
        if (!format && HasFileTypeBox(start, got) && !HeifAvailable(&noHeif)) {
            throw Error(context + noHeif);
        }
        if (!format) {
            throw Error(context +
                        (got == 0 ? "the file is empty"
                                  : "not a picture file wfhost reads (" + FormatTitles() + ")"));
        }
        std::rewind(file_.get());
        try {
            openReader(*format, memoryCap, page, context);
        } catch (const ModuleUnavailable &error) {
            // EXIF, XMP or IPTC that a module reads.
            throw Error(context + error.what());
        }
        return *format;
    }

private:
    void openReader(FileFormat format, std::uint64_t memoryCap, int page,
                    const std::string &context) {
        switch (format) {
        case FileFormat::Png:
            CheckSinglePage(page, context);
            reader_ = std::make_unique<PngReader>(file_.get(), memoryCap, context);
            break;
        case FileFormat::Jpeg:
            CheckSinglePage(page, context);
            reader_ = std::make_unique<JpegReader>(file_.get(), memoryCap, context);
            break;
        case FileFormat::Tiff:
            reader_ = std::make_unique<TiffReader>(file_.get(), memoryCap, page, context);
            break;
        case FileFormat::Webp:
            reader_ = std::make_unique<WebpReader>(file_.get(), memoryCap, page, context);
            break;
        case FileFormat::Heic:
        case FileFormat::Avif:
            reader_ = Heif().openReader(file_.get(), memoryCap, page, context);
            break;
        }
        // Every format's picture is handed out upright.
        const int orientation = ReadExifFacts(reader_->metadata().exif).orientation;
        if (orientation != 1) {
            upright_ = std::make_unique<UprightReader>(*reader_, orientation, memoryCap, context);
            forwardTo(*upright_);
        } else {
            forwardTo(*reader_);
        }
    }

    std::vector<std::uint8_t> data_;
    FilePointer file_;
    std::unique_ptr<PictureReader> reader_;
    std::unique_ptr<UprightReader> upright_;
};

// A stream over `size` bytes at `data`, which must outlive it.
FilePointer MemoryStream(const std::uint8_t *data, std::size_t size, const std::string &context) {
    if (size == 0) {
        throw Error(context + "the file is empty");
    }
    // Read-only: fmemopen never writes through the pointer in "rb" mode.
    FilePointer stream(fmemopen(const_cast<std::uint8_t *>(data), size, "rb"), &std::fclose);
    if (!stream) {
        throw Error(context + std::strerror(errno));
    }
    return stream;
}

// The reader of whichever format `file` holds from its start; `held` is the
// memory the file reads from, if it is in memory.
PictureSource OpenStream(FilePointer file, std::vector<std::uint8_t> held, std::uint64_t memoryCap,
                         int page, const std::string &context) {
    auto reader = std::make_unique<OwningReader>(std::move(file), std::move(held));
    PictureSource source;
    source.format = reader->open(memoryCap, page, context);
    source.reader = std::move(reader);
    return source;
}

// The same for input held whole in memory.
PictureSource OpenHeld(std::vector<std::uint8_t> data, std::uint64_t memoryCap, int page,
                       const std::string &context) {
    FilePointer stream = MemoryStream(data.data(), data.size(), context);
    // Moving the vector keeps its storage where the stream reads it.
    return OpenStream(std::move(stream), std::move(data), memoryCap, page, context);
}

// Every row of `source`, with the metadata as it stands at the end.
Picture WholePicture(PictureSource source, std::uint64_t memoryCap, const std::string &context) {
    Picture picture;
    picture.format = source.format;
    picture.image = ReadWholePicture(*source.reader, memoryCap, context);
    picture.metadata = source.reader->metadata();
    return picture;
}

} // namespace

std::string_view FormatExtension(FileFormat format) {
    return NamesOf(format).extension;
}

std::string FormatNames() {
    return ListOf([](const Names &names) { return names.aliases.front(); });
}

std::string FormatExtensions() {
    return ListOf([](const Names &names) { return names.extension; });
}

std::string_view FormatTitle(FileFormat format) {
    return NamesOf(format).title;
}

std::string FormatTitles() {
    return ListOf([](const Names &names) { return names.title; });
}

std::optional<FileFormat> FormatNamed(std::string_view name) {
    const std::string lower = AsciiLower(name);
    for (const Names &names : kNames) {
        if (std::find(names.aliases.begin(), names.aliases.end(), lower) != names.aliases.end()) {
            return names.format;
        }
    }
    return std::nullopt;
}

std::optional<FileFormat> FormatOfExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return FormatNamed(name.substr(dot + 1));
}

std::optional<FileFormat> FormatOfSignature(const std::uint8_t *data, std::size_t size) {
    if (StartsWith(data, size, kPngSignature)) {
        return FileFormat::Png;
    }
    if (StartsWith(data, size, kJpegSignature)) {
        return FileFormat::Jpeg;
    }
    for (const auto &signature : kTiffSignatures) {
        if (StartsWith(data, size, signature)) {
            return FileFormat::Tiff;
        }
    }
    if (size >= kWebpSignatureBytes && std::memcmp(data, "RIFF", 4) == 0 &&
        std::memcmp(data + 8, "WEBP", 4) == 0) {
        return FileFormat::Webp;
    }
    // Only a file that may be HEIF loads the HEIF module, to tell.
    if (HasFileTypeBox(data, size) && HeifAvailable() && Heif().isHeif(data, size)) {
        return Heif().isAvif(data, size) ? FileFormat::Avif : FileFormat::Heic;
    }
    return std::nullopt;
}

namespace {

// "4.5.0", from libtiff's "LIBTIFF, Version 4.5.0\nCopyright ...".
std::string TiffVersion() {
    const std::string text = TIFFGetVersion();
    const std::size_t at = text.find("Version ");
    if (at == std::string::npos) {
        return "?";
    }
    const std::size_t from = at + 8;
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

// "1.2.4", from libwebp's 0x010204.
std::string WebpVersion() {
    const int version = WebPGetDecoderVersion();
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

} // namespace

std::string CodecVersions() {
#define WFHOST_TEXT(x) #x
#define WFHOST_EXPANDED_TEXT(x) WFHOST_TEXT(x)
    return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", libjpeg-turbo " +
           WFHOST_EXPANDED_TEXT(LIBJPEG_TURBO_VERSION) + ", libtiff " + TiffVersion() +
           ", libwebp " + WebpVersion() + ", " +
           (HeifAvailable() ? Heif().version() : "HEIF support not installed");
#undef WFHOST_EXPANDED_TEXT
#undef WFHOST_TEXT
}

PictureSource OpenPicture(const std::string &path, std::uint64_t memoryCap, int page) {
    const std::string context = ReadContext(path);
    if (path == "-") {
        return OpenHeld(ReadWholeStream(stdin, memoryCap, context), memoryCap, page, context);
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        throw Error(context + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        throw Error(context + "it is a directory");
    }
    FilePointer file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        throw Error(context + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        // A pipe or device cannot be rewound once its format is known.
        return OpenHeld(ReadWholeStream(file.get(), memoryCap, context), memoryCap, page, context);
    }
    return OpenStream(std::move(file), {}, memoryCap, page, context);
}

Picture ReadPicture(const std::string &path, std::uint64_t memoryCap) {
    return WholePicture(OpenPicture(path, memoryCap), memoryCap, ReadContext(path));
}

Picture DecodePicture(const std::uint8_t *data, std::size_t size, std::uint64_t memoryCap) {
    return WholePicture(OpenStream(MemoryStream(data, size, ""), {}, memoryCap, 0, ""), memoryCap,
                        "");
}

namespace {

// The metadata as a format that has no sRGB tag of its own holds it: a
// picture declared sRGB without a profile gets the sRGB one.
PictureMetadata DeclaredByProfile(PictureMetadata metadata, const PictureFormat &format) {
    if (!metadata.iccProfile && metadata.srgbIntent) {
        metadata.iccProfile = IccProfile{"sRGB", SrgbProfile(format.channels < 3)};
    }
    return metadata;
}

// The same for a format with one XMP block and no extended XMP (TIFF,
// WebP, HEIF): the extension merged into the packet.
PictureMetadata InOneXmpPacket(PictureMetadata metadata, const PictureFormat &format) {
    metadata.xmp = MergedXmp(metadata.xmp, metadata.xmpExtension);
    metadata.xmpExtension.clear();
    return DeclaredByProfile(std::move(metadata), format);
}

std::unique_ptr<PictureWriter> OpenWriterOfFormat(OutputFile &file, const PictureFormat &format,
                                                  const PictureMetadata &metadata,
                                                  const EncodeSettings &settings) {
    switch (settings.format) {
    case FileFormat::Png:
        return std::make_unique<PngWriter>(file.stream(), format, metadata, settings.pngCompression,
                                           WriteContext(file));
    case FileFormat::Jpeg:
        return std::make_unique<JpegWriter>(
            file.stream(), format, DeclaredByProfile(metadata, format), settings.jpegQuality,
            WriteContext(file), settings.jpeg);
    case FileFormat::Tiff:
        return std::make_unique<TiffWriter>(file.stream(), format, InOneXmpPacket(metadata, format),
                                            settings.tiff, WriteContext(file));
    case FileFormat::Webp:
        return std::make_unique<WebpWriter>(file.stream(), format, InOneXmpPacket(metadata, format),
                                            settings.webp, WriteContext(file));
    case FileFormat::Heic:
    case FileFormat::Avif: {
        HeifSettings heif = settings.heif;
        heif.av1 = settings.format == FileFormat::Avif;
        return Heif().openWriter(file.stream(), format, InOneXmpPacket(metadata, format), heif,
                                 WriteContext(file));
    }
    }
    throw InternalError("no writer for a picture format");
}

} // namespace

std::unique_ptr<PictureWriter> OpenPictureWriter(OutputFile &file, const PictureFormat &format,
                                                 const PictureMetadata &metadata,
                                                 const EncodeSettings &settings) {
    try {
        return OpenWriterOfFormat(file, format, metadata, settings);
    } catch (const ModuleUnavailable &error) {
        // HEIF, or the XMP that a module merges.
        throw Error(WriteContext(file) + error.what());
    }
}

void WritePicture(OutputFile &file, const Image &image, const PictureMetadata &metadata,
                  const EncodeSettings &settings) {
    const std::unique_ptr<PictureWriter> writer =
        OpenPictureWriter(file, FormatOf(image), metadata, settings);
    WriteWholePicture(*writer, image, metadata);
}

} // namespace wfhost
