/*
 * Collects a picture band by band, encodes it with libwebp in memory and writes the finished file
 * in one go. The constructor checks the size and sets up the encoder, and the first band allocates
 * the picture. Lossless rows are stored directly as ARGB, while lossy rows wait as 8-bit RGB or
 * RGBA until an even number can be converted to luma and chroma planes. Bands must arrive in order
 * and without gaps, and finishing needs every row. The encoded picture is then wrapped with the
 * metadata given at construction, if there is any, and nothing reaches the stream before that has
 * succeeded.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <webp/encode.h>
#include <webp/mux.h>

#include "error.h"
#include "webp_io.h"

namespace wfhost {
namespace {

constexpr int kLargestSide = WEBP_MAX_DIMENSION;

// One sample of `format` at `index` of a row, on 0..255.
unsigned Eight(const PictureFormat &format, const std::uint8_t *row, std::size_t index) {
    // `index` counts samples, not bytes. memcpy reads the 16-bit value in the machine's byte order
    // without needing an aligned row. Adding half the divisor rounds to nearest: 128 gives 0, 129
    // gives 1, 32768 gives 128 and 65535 gives 255. The largest sum, 16744192, fits in 32 bits.
    if (format.bitDepth == 16) {
        std::uint16_t value = 0;
        std::memcpy(&value, row + 2 * index, 2);
        return (value * 255U + 32767U) / 65535U;
    }
    return row[index];
}

// A row of `format` as WebP's 32-bit ARGB pixels.
void ToArgb(const PictureFormat &format, const std::uint8_t *row, std::uint32_t *out) {
    const auto channels = static_cast<std::size_t>(format.channels);
    // Below three channels the first sample is gray and is repeated for green and blue. Alpha,
    // when there is one, is the last sample: gray 10 with alpha 128 becomes 0x800A0A0A.
    const bool colour = format.channels >= 3;
    for (std::size_t x = 0; x < static_cast<std::size_t>(format.width); ++x) {
        const std::size_t at = x * channels;
        const unsigned red = Eight(format, row, at);
        const unsigned green = colour ? Eight(format, row, at + 1) : red;
        const unsigned blue = colour ? Eight(format, row, at + 2) : red;
        const unsigned alpha = format.hasAlpha() ? Eight(format, row, at + channels - 1) : 255U;
        out[x] = (alpha << 24) | (red << 16) | (green << 8) | blue;
    }
}

// A row of `format` as 8-bit RGB, or RGBA when it has alpha.
void ToRgb(const PictureFormat &format, const std::uint8_t *row, std::uint8_t *out) {
    const auto channels = static_cast<std::size_t>(format.channels);
    const bool colour = format.channels >= 3;
    // The output is packed with no padding between rows; convert() relies on that for its stride.
    const std::size_t outChannels = format.hasAlpha() ? 4 : 3;
    for (std::size_t x = 0; x < static_cast<std::size_t>(format.width); ++x) {
        const std::size_t at = x * channels;
        std::uint8_t *pixel = out + x * outChannels;
        pixel[0] = static_cast<std::uint8_t>(Eight(format, row, at));
        pixel[1] = static_cast<std::uint8_t>(colour ? Eight(format, row, at + 1) : pixel[0]);
        pixel[2] = static_cast<std::uint8_t>(colour ? Eight(format, row, at + 2) : pixel[0]);
        if (outChannels == 4) {
            pixel[3] = static_cast<std::uint8_t>(Eight(format, row, at + channels - 1));
        }
    }
}

// Copies `rows` rows of `bytes` bytes from one plane to another.
void CopyPlane(const std::uint8_t *from, int fromStride, std::uint8_t *to, int toStride, int bytes,
               int rows) {
    // The two strides may differ, so rows are copied one by one and only `bytes` of each; any
    // padding in the target is left alone. The offsets are widened before they are multiplied.
    for (int row = 0; row < rows; ++row) {
        std::memcpy(to + static_cast<std::ptrdiff_t>(row) * toStride,
                    from + static_cast<std::ptrdiff_t>(row) * fromStride,
                    static_cast<std::size_t>(bytes));
    }
}

struct MuxDeleter {
    void operator()(WebPMux *mux) const { WebPMuxDelete(mux); }
};

// The file: the encoded picture alone, or with its metadata chunks around
// it (the mux adds the extended header that announces them).
std::vector<std::uint8_t> Assembled(const WebPMemoryWriter &encoded,
                                    const PictureMetadata &metadata, const std::string &context) {
    // A profile that is present but has no data counts as no profile, so it does not bring in the
    // mux.
    const bool anything = (metadata.iccProfile && !metadata.iccProfile->data.empty()) ||
                          !metadata.exif.empty() || !metadata.xmp.empty();
    if (!anything) {
        return {encoded.mem, encoded.mem + encoded.size};
    }
    const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
    // The final 0 tells the mux not to copy: it refers to the encoder's memory here, and to the
    // metadata's in add(), so both must stay unchanged until WebPMuxAssemble has run.
    const WebPData image = {encoded.mem, encoded.size};
    bool good = mux != nullptr && WebPMuxSetImage(mux.get(), &image, 0) == WEBP_MUX_OK;
    // `good` carries the first failure through: after it, or when the mux could not be made, later
    // calls do nothing and the null mux is never used. Empty data is skipped and is not an error.
    const auto add = [&](const char *fourcc, const void *bytes, std::size_t size) {
        const WebPData chunk = {static_cast<const std::uint8_t *>(bytes), size};
        good = good && (size == 0 || WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0) == WEBP_MUX_OK);
    };
    if (metadata.iccProfile) {
        add("ICCP", metadata.iccProfile->data.data(), metadata.iccProfile->data.size());
    }
    add("EXIF", metadata.exif.data(), metadata.exif.size());
    add("XMP ", metadata.xmp.data(), metadata.xmp.size());
    WebPData file = {nullptr, 0};
    if (!good || WebPMuxAssemble(mux.get(), &file) != WEBP_MUX_OK) {
        throw Error(context + "cannot put the metadata into the WebP file");
    }
    // WebPMuxAssemble allocates the file itself, so it is copied into the vector and then given
    // back with WebPDataClear.
    std::vector<std::uint8_t> bytes(file.bytes, file.bytes + file.size);
    WebPDataClear(&file);
    return bytes;
}

} // namespace

// For a lossy picture `pending` holds exactly the rows from `converted` up to `written`; between
// bands that is at most one row. A lossless picture leaves `pending` and `converted` untouched.
struct WebpWriter::State {
    std::FILE *stream = nullptr;
    std::string context;
    WebPConfig config{};
    WebPPicture picture{}; // ARGB when lossless, else luma, chroma (and alpha) planes
    PictureMetadata metadata;
    int written = 0;
    // Lossy pictures are taken to luma and chroma as their rows come, an
    // even number at a time (chroma covers two rows): the 8-bit rows not
    // yet taken, from row `converted` on.
    std::vector<std::uint8_t> pending;
    int converted = 0;

    // Also runs when the constructor throws before WebPPictureInit; the picture starts zeroed, so
    // there is then nothing to free.
    ~State() { WebPPictureFree(&picture); }

    // Takes `rows` pending rows to the picture's planes, through libwebp's
    // own conversion (the one it makes of a whole picture) on a picture of
    // those rows alone.
    void convert(const PictureFormat &format, int rows) {
        const bool alpha = format.hasAlpha();
        WebPPicture part;
        // Init leaves use_argb at 0, which makes the import below convert to luma and chroma
        // planes rather than keep ARGB.
        if (WebPPictureInit(&part) == 0) {
            throw InternalError("libwebp's headers and library differ");
        }
        part.width = format.width;
        part.height = rows;
        const int stride = format.width * (alpha ? 4 : 3);
        const int done = alpha ? WebPPictureImportRGBA(&part, pending.data(), stride)
                               : WebPPictureImportRGB(&part, pending.data(), stride);
        if (done == 0) {
            WebPPictureFree(&part);
            throw Error(context + "out of memory for the WebP picture");
        }
        // `top` is even, because every group but the last has an even number of rows, so top / 2
        // is exactly the chroma row to start at. An odd last row gets a chroma row of its own: in
        // a picture 7 rows high, row 6 alone goes to chroma row 3.
        const int top = converted;
        const int chromaWidth = (format.width + 1) / 2;
        const int chromaRows = (rows + 1) / 2;
        CopyPlane(part.y, part.y_stride, picture.y + top * picture.y_stride, picture.y_stride,
                  format.width, rows);
        CopyPlane(part.u, part.uv_stride, picture.u + top / 2 * picture.uv_stride,
                  picture.uv_stride, chromaWidth, chromaRows);
        CopyPlane(part.v, part.uv_stride, picture.v + top / 2 * picture.uv_stride,
                  picture.uv_stride, chromaWidth, chromaRows);
        if (alpha) {
            std::uint8_t *to = picture.a + top * picture.a_stride;
            // libwebp makes no alpha plane for rows that are all opaque, but other rows of the
            // picture may not be. The picture's own plane is therefore filled with 255 here, or it
            // would keep whatever its memory held.
            if (part.a != nullptr) {
                CopyPlane(part.a, part.a_stride, to, picture.a_stride, format.width, rows);
            } else {
                for (int row = 0; row < rows; ++row) {
                    std::memset(to + row * picture.a_stride, 0xFF,
                                static_cast<std::size_t>(format.width));
                }
            }
        }
        WebPPictureFree(&part);
        // Moves a row left over from an odd count to the front, where the next call expects its
        // first row.
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<std::ptrdiff_t>(rows) * stride);
        converted += rows;
    }
};

WebpWriter::WebpWriter(std::FILE *stream, const PictureFormat &format,
                       const PictureMetadata &metadata, const WebpSettings &settings,
                       std::string context)
    : PictureWriter(format), state_(std::make_unique<State>()) {
    State &s = *state_;
    s.stream = stream;
    s.context = std::move(context);
    s.metadata = metadata;
    // Comes before any libwebp setup. The limit also keeps the int products of rows and strides in
    // convert() within range.
    if (format.width < 1 || format.height < 1 || format.width > kLargestSide ||
        format.height > kLargestSide) {
        throw Error(s.context + "WebP cannot hold a " + std::to_string(format.width) + "x" +
                    std::to_string(format.height) + " picture (at most " +
                    std::to_string(kLargestSide) + " pixels a side)");
    }
    // A quality outside the range is pulled in, not refused: 0 becomes 1 and 150 becomes 100. For
    // lossless pictures libwebp takes the same number as the effort to spend on compression.
    if (WebPConfigPreset(&s.config, WEBP_PRESET_DEFAULT,
                         static_cast<float>(std::clamp(settings.quality, 1, 100))) == 0 ||
        WebPPictureInit(&s.picture) == 0) {
        throw InternalError("libwebp's headers and library differ");
    }
    s.config.lossless = settings.lossless ? 1 : 0;
    // Lets libwebp use more than one thread where it can.
    s.config.thread_level = 1;
    // Decides which planes WebPPictureAlloc makes, and writeBand() and encodingBytes() choose
    // their path by it. The colorspace below gives a lossy picture the alpha plane that convert()
    // fills.
    s.picture.use_argb = settings.lossless ? 1 : 0;
    s.picture.colorspace = format.hasAlpha() ? WEBP_YUV420A : WEBP_YUV420;
    s.picture.width = format.width;
    s.picture.height = format.height;
}

WebpWriter::~WebpWriter() = default;

EncodingBytes WebpWriter::encodingBytes(int rows) const {
    // The picture is encoded whole: ARGB when lossless, else luma, chroma
    // at half size and alpha. A lossy band goes to it through 8-bit rows
    // and libwebp's conversion of those rows, a band's worth of each. The
    // lossless encoder's own search buffers grow with the picture too: 14
    // to 15 bytes a pixel measured (libwebp 1.2, 4 to 64 megapixels), a
    // little more allowed.
    constexpr std::uint64_t kLosslessSearchBytesPerPixel = 16;
    const auto width = static_cast<std::uint64_t>(format_.width);
    const auto height = static_cast<std::uint64_t>(format_.height);
    const std::uint64_t chroma = 2 * ((width + 1) / 2) * ((height + 1) / 2);
    // The extra row is the one that may be left over from the band before. Four bytes a pixel is
    // taken even for RGB, which needs three.
    const std::uint64_t band = (static_cast<std::uint64_t>(rows) + 1) * width * 4;
    EncodingBytes bytes;
    // For 1000x1000 RGB in bands of 64 rows, lossy comes to 1000000 for luma, 500000 for chroma
    // and twice 260000 for the band, 2020000 bytes in all; lossless comes to 20 bytes a pixel,
    // 20000000.
    bytes.held = state_->picture.use_argb != 0
                     ? (4 + kLosslessSearchBytesPerPixel) * width * height
                     : width * height * (format_.hasAlpha() ? 2 : 1) + chroma + 2 * band;
    return bytes;
}

void WebpWriter::writeBand(const RowBand &band, std::unique_ptr<EncodedBand>) {
    State &s = *state_;
    // Rows are placed by the running count, so a gap, a repeat or a band past the end would spoil
    // the picture; it is treated as a mistake in the caller, not in the data.
    if (band.first != s.written || band.count < 0 || band.first + band.count > format_.height) {
        throw InternalError("WebP bands written out of order");
    }
    // The whole picture is allocated with the first band, after a resize
    // has checked it against the cap.
    const bool allocated = s.picture.argb != nullptr || s.picture.y != nullptr;
    if (!allocated && WebPPictureAlloc(&s.picture) == 0) {
        throw Error(s.context + "out of memory for the WebP picture");
    }
    const std::size_t rowBytes = format_.rowBytes();
    if (s.picture.use_argb != 0) {
        for (int row = 0; row < band.count; ++row) {
            ToArgb(format_, band.rows + static_cast<std::size_t>(row) * rowBytes,
                   s.picture.argb + static_cast<std::size_t>(band.first + row) *
                                        static_cast<std::size_t>(s.picture.argb_stride));
        }
        s.written += band.count;
        return;
    }
    const std::size_t rgbBytes =
        static_cast<std::size_t>(format_.width) * (format_.hasAlpha() ? 4U : 3U);
    // The new rows go behind any row still waiting, so the rows in `pending` stay in picture
    // order.
    const std::size_t held = s.pending.size();
    s.pending.resize(held + rgbBytes * static_cast<std::size_t>(band.count));
    for (int row = 0; row < band.count; ++row) {
        ToRgb(format_, band.rows + static_cast<std::size_t>(row) * rowBytes,
              s.pending.data() + held + static_cast<std::size_t>(row) * rgbBytes);
    }
    s.written += band.count;
    const int waiting = s.written - s.converted;
    // Until the last row is in, an odd row is held back so that chroma is made from full pairs.
    // With 7 rows in bands of 3, 3 and 1, the calls convert 2, 4 and 1 rows. A first band of one
    // row converts nothing yet.
    const int rows = s.written == format_.height ? waiting : waiting / 2 * 2;
    if (rows > 0) {
        s.convert(format_, rows);
    }
}

void WebpWriter::finish(const PictureMetadata &) {
    State &s = *state_;
    // As the height is at least 1, this also ensures that a band has come and the picture is
    // allocated.
    if (s.written != format_.height) {
        throw InternalError("WebP finished before its last row");
    }
    WebPMemoryWriter encoded;
    WebPMemoryWriterInit(&encoded);
    // The encoder sends its output to a memory buffer that grows as needed and must be released by
    // WebPMemoryWriterClear, whether the encoding worked or not.
    s.picture.writer = WebPMemoryWrite;
    s.picture.custom_ptr = &encoded;
    const bool done = WebPEncode(&s.config, &s.picture) != 0;
    const int reason = s.picture.error_code;
    std::vector<std::uint8_t> file;
    // Assembled() may throw, and `encoded` has no destructor to free its memory, so it is cleared
    // on both paths. It is not needed afterwards, since `file` holds its own copy.
    try {
        if (done) {
            file = Assembled(encoded, s.metadata, s.context);
        }
    } catch (...) {
        WebPMemoryWriterClear(&encoded);
        throw;
    }
    WebPMemoryWriterClear(&encoded);
    if (!done) {
        throw Error(s.context + "cannot encode WebP (libwebp error " + std::to_string(reason) +
                    ")");
    }
    if (std::fwrite(file.data(), 1, file.size(), s.stream) != file.size()) {
        throw Error(s.context + std::strerror(errno));
    }
}

} // namespace wfhost
