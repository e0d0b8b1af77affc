/*
 * Reads PNG data into an Image and writes an Image as PNG through libpng's simplified API. Both
 * readers check the eight-byte signature, let libpng parse the header, then share FinishRead,
 * which applies the size and memory limits before it allocates and decodes. Both writers validate
 * and describe the picture, premultiply 16-bit colour where needed, and hand libpng tightly packed
 * rows. Failures reported by libpng come out as Error.
 */
#include "png_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <png.h>

#include "cli.h"
#include "error.h"
#include "output_file.h"

namespace wfhost {
namespace {

// Owns one libpng control structure, so an Error thrown half way through a read or write still
// releases what libpng allocated. Copying is deleted because two owners would free the same state.
class PngImage {
public:
    PngImage() {
        // libpng wants the structure zeroed and its version set before the first call; the null
        // state pointer also lets the destructor run when nothing was begun.
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image_); }
    PngImage(const PngImage &) = delete;
    PngImage &operator=(const PngImage &) = delete;
    png_image *operator->() { return &image_; }
    png_image *get() { return &image_; }

private:
    png_image image_;
};

std::string PngMessage(png_image &image) {
    const std::string message = image.message[0] != '\0' ? image.message : "unknown libpng error";
    if (message.find("beyond end") != std::string::npos) {
        return "the PNG data is truncated (" + message + ")";
    }
    return "corrupt PNG data (" + message + ")";
}

// Plain grey sets no flag. The flags must describe the sample buffer exactly, since libpng works
// out the row length from them.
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
    // Checked ahead of the casts below, which would turn a negative size into a huge unsigned one.
    if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
        (image.bitDepth != 8 && image.bitDepth != 16)) {
        throw Error("cannot encode an empty or malformed picture");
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
    if (image.bitDepth != 16 || !image.hasAlpha() || image.premultiplied) {
        return image;
    }
    // The copy brings the size and the alpha samples, which the loop leaves alone. The caller must
    // keep `scratch` alive for as long as it uses the returned reference.
    scratch = image;
    scratch.premultiplied = true;
    const auto channels = static_cast<std::size_t>(image.channels);
    for (std::size_t pixel = 0; pixel < image.sampleCount(); pixel += channels) {
        const std::uint32_t alpha = image.samples16[pixel + channels - 1];
        for (std::size_t c = 0; c + 1 < channels; ++c) {
            // Adding 32767 rounds to nearest: 40000 at alpha 32768 gives 20000. The largest case,
            // 65535 * 65535 + 32767, still fits in 32 unsigned bits.
            scratch.samples16[pixel + c] =
                static_cast<std::uint16_t>((image.samples16[pixel + c] * alpha + 32767) / 65535);
        }
    }
    return scratch;
}

const void *SamplesOf(const Image &image) {
    return image.bitDepth == 16 ? static_cast<const void *>(image.samples16.data())
                                : static_cast<const void *>(image.samples8.data());
}

} // namespace

namespace {

// Finishes a read begun on `png`: checks the size against the cap, then
// decodes into a picture of the file's own channels and depth.
Image FinishRead(PngImage &png, std::uint64_t memoryCap) {
    // Palette files are announced as colour-mapped; with the flag cleared libpng expands them to
    // plain samples, so no colour map is needed below.
    png->format &= ~static_cast<png_uint_32>(PNG_FORMAT_FLAG_COLORMAP);
    Image image;
    image.width = static_cast<int>(png->width);
    image.height = static_cast<int>(png->height);
    // The macro counts 1 for grey, plus 2 for colour and 1 for alpha, so RGBA gives 4.
    image.channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(png->format));
    image.bitDepth = (png->format & PNG_FORMAT_FLAG_LINEAR) != 0 ? 16 : 8;
    // libpng delivers its linear 16-bit format with colour already multiplied by alpha. Channels
    // and depth must be set before this line.
    image.premultiplied = image.bitDepth == 16 && image.hasAlpha();
    if (png->width == 0 || png->height == 0 || png->width > kMaxImageDimension ||
        png->height > kMaxImageDimension) {
        throw Error("picture size " + std::to_string(png->width) + "x" +
                    std::to_string(png->height) + " is not supported");
    }
    const std::uint64_t bytes = ImageBytes(png->width, png->height, image.channels, image.bitDepth);
    // Compared before allocate, so a small file that declares a huge picture is refused without
    // claiming the memory. A picture of exactly the cap passes.
    if (bytes > memoryCap) {
        throw Error("the decoded " + std::to_string(png->width) + "x" +
                    std::to_string(png->height) + " picture needs " + FormatMiB(bytes) +
                    ", more than the memory cap of " + FormatMiB(memoryCap) +
                    " (raise it with --max-memory)");
    }
    image.allocate();
    void *buffer = image.bitDepth == 16 ? static_cast<void *>(image.samples16.data())
                                        : static_cast<void *>(image.samples8.data());
    // Stride 0 means rows packed without gaps. The background may be null because alpha stays in
    // the output format.
    if (png_image_finish_read(png.get(), nullptr, buffer, 0, nullptr) == 0) {
        throw Error(PngMessage(*png.get()));
    }
    return image;
}

constexpr std::size_t kSignatureSize = 8;

} // namespace

Image DecodePng(const std::uint8_t *data, std::size_t size, std::uint64_t memoryCap) {
    // The length is tested first because png_sig_cmp reads eight bytes.
    if (size < kSignatureSize || png_sig_cmp(data, 0, kSignatureSize) != 0) {
        throw Error("not a PNG file");
    }
    PngImage png;
    if (png_image_begin_read_from_memory(png.get(), data, size) == 0) {
        throw Error(PngMessage(*png.get()));
    }
    return FinishRead(png, memoryCap);
}

Image ReadPngFile(const std::string &path, std::uint64_t memoryCap) {
    std::error_code ignored;
    // On some platforms fopen opens a directory and only reading fails, which would give a
    // misleading message. A failed lookup returns false here, so a missing path gets its reason
    // from fopen.
    if (std::filesystem::is_directory(path, ignored)) {
        throw Error("cannot read '" + path + "': it is a directory");
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
    if (!file) {
        throw Error("cannot read '" + path + "': " + std::strerror(errno));
    }
    // libpng reads the file itself, in pieces, so it is never held whole.
    png_byte signature[kSignatureSize];
    if (std::fread(signature, 1, kSignatureSize, file.get()) != kSignatureSize ||
        png_sig_cmp(signature, 0, kSignatureSize) != 0) {
        throw Error("cannot read '" + path + "': not a PNG file");
    }
    // libpng checks the signature again and must start at byte 0. Rewinding also clears the
    // end-of-file flag, so the feof below reflects libpng's own reads.
    std::rewind(file.get());
    try {
        PngImage png;
        if (png_image_begin_read_from_stdio(png.get(), file.get()) == 0) {
            throw Error(PngMessage(*png.get()));
        }
        return FinishRead(png, memoryCap);
    } catch (const Error &error) {
        // libpng reports running out of file as a plain read error.
        const bool ended = std::feof(file.get()) != 0;
        throw Error("cannot read '" + path +
                    "': " + (ended ? std::string("the PNG data is truncated") : error.what()));
    }
}

std::vector<std::uint8_t> EncodePng(const Image &image, PngSpeed speed) {
    PngImage png;
    PrepareForWrite(*png.get(), image, speed);
    Image scratch;
    const Image &pixels = InLibpngConvention(image, scratch);
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call does the writing.
    if (png_image_write_to_memory(png.get(), nullptr, &size, 0, SamplesOf(pixels), 0, nullptr) ==
        0) {
        throw Error("cannot encode PNG: " + PngMessage(*png.get()));
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(png.get(), bytes.data(), &size, 0, SamplesOf(pixels), 0,
                                  nullptr) == 0) {
        throw Error("cannot encode PNG: " + PngMessage(*png.get()));
    }
    // The second call stores the number of bytes really written in `size`.
    bytes.resize(size);
    return bytes;
}

void WritePngFile(const std::string &path, const Image &image, PngSpeed speed) {
    PngImage png;
    PrepareForWrite(*png.get(), image, speed);
    Image scratch;
    const Image &pixels = InLibpngConvention(image, scratch);
    // Opened after the picture has been validated and converted, so a malformed one throws before
    // the output file is touched.
    OutputFile file(path);
    if (png_image_write_to_stdio(png.get(), file.stream(), 0, SamplesOf(pixels), 0, nullptr) == 0) {
        throw Error("cannot write '" + path + "': " + PngMessage(*png.get()));
    }
    // Reached only once libpng has reported success.
    file.commit();
}

} // namespace wfhost
