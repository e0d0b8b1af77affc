/*
 * Decodes PNG data into Image objects and encodes them back through libpng's png_image calls. The
 * three readers differ in how they get a stdio stream and then meet in ReadPngStream, which checks
 * the signature, lets libpng parse the header, sizes the picture against the caps and fetches the
 * pixels. Both encoders run PrepareForWrite, then InLibpngConvention, then a libpng write.
 * PngImage owns libpng's state on both paths, so an exception still releases it.
 */
#include "png_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <png.h>

#include "error.h"
#include "output_file.h"

namespace wfhost {
namespace {

class PngImage {
public:
    PngImage() {
        // png_image_free looks at the opaque pointer, so the struct has to start zeroed; libpng
        // also refuses a png_image whose version field is not PNG_IMAGE_VERSION.
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image_); }
    // A copy would hold the same opaque pointer and free it a second time.
    PngImage(const PngImage &) = delete;
    PngImage &operator=(const PngImage &) = delete;
    png_image *operator->() { return &image_; }
    png_image *get() { return &image_; }

private:
    png_image image_;
};

std::string PngMessage(const png_image &image) {
    return std::string("corrupt PNG data (") +
           (image.message[0] != '\0' ? image.message : "unknown libpng error") + ")";
}

// Gray is the absence of the colour flag, so 8-bit gray yields 0 and 16-bit RGBA sets all three
// flags. The linear flag is what tells libpng that samples are 16 bits wide.
png_uint_32 FormatOf(const Image &image) {
    png_uint_32 format = 0;
    if (image.channels >= 3) {
        format |= PNG_FORMAT_FLAG_COLOR;
    }
    if (image.hasAlpha()) {
        format |= PNG_FORMAT_FLAG_ALPHA;
    }
    if (image.bitDepth == 16) {
        format |= PNG_FORMAT_FLAG_LINEAR;
    }
    return format;
}

void PrepareForWrite(png_image &png, const Image &image, PngSpeed speed) {
    // Bad shapes are rejected before the casts below, which would turn a negative width into a
    // huge unsigned one.
    if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
        (image.bitDepth != 8 && image.bitDepth != 16)) {
        throw InternalError("cannot encode an empty or malformed picture");
    }
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = FormatOf(image);
    // Fast: no row filters and zlib level 3 instead of adaptive filtering at
    // level 6; files grow a little, writing takes a fraction of the time.
    png.flags = speed == PngSpeed::Fast ? PNG_IMAGE_FLAG_FAST : 0;
}

// libpng takes 16-bit pictures with alpha premultiplied; a straight one is
// converted into `scratch` first.
const Image &InLibpngConvention(const Image &image, Image &scratch) {
    // The result refers to one of the two arguments, so both must outlive its use.
    if (image.bitDepth != 16 || !image.hasAlpha() || image.premultiplied) {
        return image;
    }
    scratch = image;
    scratch.premultiplied = true;
    const auto channels = static_cast<std::size_t>(image.channels);
    const SampleBuffer<std::uint16_t> &straight = image.samples<std::uint16_t>();
    SampleBuffer<std::uint16_t> &premultiplied = scratch.samples<std::uint16_t>();
    for (std::size_t pixel = 0; pixel < image.sampleCount(); pixel += channels) {
        const std::uint32_t alpha = straight[pixel + channels - 1];
        for (std::size_t c = 0; c + 1 < channels; ++c) {
            // Adding 32767 before dividing rounds to nearest: 40000 at alpha 32768 gives
            // 1310752767 / 65535 = 20000. The largest sum, 65535 * 65535 + 32767 = 4294868992,
            // still fits 32 unsigned bits.
            premultiplied[pixel + c] =
                static_cast<std::uint16_t>((straight[pixel + c] * alpha + 32767) / 65535);
        }
    }
    return scratch;
}

constexpr std::size_t kSignatureSize = 8;

// Why libpng gave up on `stream`: running out of data is told by the
// stream's own end-of-file state, anything else by libpng's message.
std::string ReadFailure(png_image &png, std::FILE *stream) {
    return std::feof(stream) != 0 ? "the PNG data is truncated" : PngMessage(png);
}

// The picture's own channels and depth, checked against the size limits
// and the memory cap before anything is allocated.
Image EmptyPicture(const png_image &png, std::uint64_t memoryCap, const std::string &context) {
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(png.format));
    image.bitDepth = (png.format & PNG_FORMAT_FLAG_LINEAR) != 0 ? 16 : 8;
    // libpng delivers 16-bit colour already multiplied by alpha but 8-bit colour straight; the
    // flag records which one the samples will be.
    image.premultiplied = image.bitDepth == 16 && image.hasAlpha();
    const std::string size = std::to_string(png.width) + "x" + std::to_string(png.height);
    if (png.width == 0 || png.height == 0 || png.width > kMaxImageDimension ||
        png.height > kMaxImageDimension) {
        throw Error(context + "picture size " + size + " is not supported");
    }
    CheckMemoryCap(context + "the decoded " + size + " picture",
                   ImageBytes(png.width, png.height, image.channels, image.bitDepth), memoryCap);
    return image;
}

// Decodes the PNG that `stream` holds from its current position. Every
// error message starts with `context`.
Image ReadPngStream(std::FILE *stream, std::uint64_t memoryCap, const std::string &context) {
    png_byte signature[kSignatureSize];
    if (std::fread(signature, 1, kSignatureSize, stream) != kSignatureSize ||
        png_sig_cmp(signature, 0, kSignatureSize) != 0) {
        throw Error(context + "not a PNG file");
    }
    // libpng checks the signature itself and so needs to start at byte 0. Rewinding also clears
    // the end-of-file state, so what ReadFailure finds there comes from libpng's own reading. The
    // stream has to be seekable.
    std::rewind(stream);
    PngImage png;
    if (png_image_begin_read_from_stdio(png.get(), stream) == 0) {
        throw Error(context + ReadFailure(*png.get(), stream));
    }
    // Without the colour-map bit libpng expands palette entries to direct RGB or RGBA. This has to
    // precede EmptyPicture, which takes the channel count from the format.
    png->format &= ~static_cast<png_uint_32>(PNG_FORMAT_FLAG_COLORMAP);
    Image image = EmptyPicture(*png.get(), memoryCap, context);
    image.allocate();
    if (png_image_finish_read(png.get(), nullptr, image.data(), 0, nullptr) == 0) {
        throw Error(context + ReadFailure(*png.get(), stream));
    }
    return image;
}

} // namespace

Image ReadPng(std::FILE *stream, std::uint64_t memoryCap, const std::string &context) {
    return ReadPngStream(stream, memoryCap, context);
}

Image DecodePng(const std::uint8_t *data, std::size_t size, std::uint64_t memoryCap) {
    // This also turns away an empty buffer before fmemopen sees it.
    if (size < kSignatureSize) {
        throw Error("not a PNG file");
    }
    // Read-only: fmemopen never writes through the pointer in "rb" mode.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> stream(
        fmemopen(const_cast<std::uint8_t *>(data), size, "rb"), &std::fclose);
    if (!stream) {
        throw Error(std::string("cannot decode PNG data: ") + std::strerror(errno));
    }
    return ReadPngStream(stream.get(), memoryCap, "");
}

Image ReadPngFile(const std::string &path, std::uint64_t memoryCap) {
    const std::string context = "cannot read '" + path + "': ";
    std::error_code ignored;
    // On some systems fopen succeeds on a directory and the failure shows up later as "not a PNG
    // file". This overload does not throw, so a missing path goes on to fopen and its errno text.
    if (std::filesystem::is_directory(path, ignored)) {
        throw Error(context + "it is a directory");
    }
    // libpng reads the file itself, in pieces, so it is never held whole.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
    if (!file) {
        throw Error(context + std::strerror(errno));
    }
    return ReadPngStream(file.get(), memoryCap, context);
}

std::vector<std::uint8_t> EncodePng(const Image &image, PngSpeed speed) {
    PngImage png;
    PrepareForWrite(*png.get(), image, speed);
    Image scratch;
    const Image &pixels = InLibpngConvention(image, scratch);
    png_alloc_size_t size = 0;
    // With a null buffer libpng just reports the size needed, at the cost of a full encoding; the
    // second call encodes again into a buffer of that size.
    if (png_image_write_to_memory(png.get(), nullptr, &size, 0, pixels.data(), 0, nullptr) == 0) {
        throw Error("cannot encode PNG: " + PngMessage(*png.get()));
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(png.get(), bytes.data(), &size, 0, pixels.data(), 0, nullptr) ==
        0) {
        throw Error("cannot encode PNG: " + PngMessage(*png.get()));
    }
    bytes.resize(size);
    return bytes;
}

void WritePng(OutputFile &file, const Image &image, PngSpeed speed) {
    PngImage png;
    PrepareForWrite(*png.get(), image, speed);
    Image scratch;
    const Image &pixels = InLibpngConvention(image, scratch);
    // Cleared so that a value left by an earlier call cannot be taken for the reason of this
    // failure.
    errno = 0;
    if (png_image_write_to_stdio(png.get(), file.stream(), 0, pixels.data(), 0, nullptr) == 0) {
        // A stream that refused the bytes says why; libpng's own message
        // speaks of the data.
        const std::string reason = std::ferror(file.stream()) != 0 && errno != 0
                                       ? std::string(std::strerror(errno))
                                       : PngMessage(*png.get());
        throw Error("cannot write " +
                    (file.target() == "-" ? std::string("standard output")
                                          : "'" + file.target() + "'") +
                    ": " + reason);
    }
}

void WritePngFile(const std::string &path, const Image &image, PngSpeed speed) {
    OutputFile file(path);
    WritePng(file, image, speed);
    // An exception from WritePng leaves before this line, so a partial picture is not committed.
    file.commit();
}

} // namespace wfhost
