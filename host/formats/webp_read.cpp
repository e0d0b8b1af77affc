/*
 * Reads a whole WebP file into memory, takes its size, frame count and metadata from the
 * container, then decodes in one of two ways. An animation is composed up to the wanted frame
 * while the constructor runs, and its decoder is dropped at once. A still picture gets an
 * incremental decoder that writes straight into the held picture, and each request for rows feeds
 * it only as much of the file as those rows need. Both ways share the held picture and its count
 * of decoded rows, so rows are copied out alike. Rows come strictly in order, from the top.
 */
#include <algorithm>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "error.h"
#include "image.h"
#include "memory_cap.h"
#include "webp_io.h"
#include "whole_stream.h"

namespace wfhost {
namespace {

// How much more of the file the incremental decoder is given at a time.
constexpr std::size_t kFeedBytes = 64 * 1024;

// Lets unique_ptr release the library's handle on each way out, a throw included.
struct DemuxDeleter {
    void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};
struct DecoderDeleter {
    void operator()(WebPIDecoder *decoder) const { WebPIDelete(decoder); }
};
struct AnimationDeleter {
    void operator()(WebPAnimDecoder *decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The chunk's bytes, or none.
std::vector<std::uint8_t> Chunk(WebPDemuxer *demux, const char *fourcc) {
    WebPChunkIterator chunk;
    std::vector<std::uint8_t> bytes;
    // Chunks are counted from 1, so this takes the first of its kind. The iterator's bytes belong
    // to the demuxer's file data, hence the copy before the release.
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk) != 0) {
        bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return bytes;
}

void ReadMetadata(WebPDemuxer *demux, PictureMetadata &metadata) {
    std::vector<std::uint8_t> profile = Chunk(demux, "ICCP");
    if (!profile.empty()) {
        metadata.iccProfile = IccProfile{"", std::move(profile)};
    }
    metadata.exif = Chunk(demux, "EXIF");
    // Some writers keep JPEG's "Exif\0\0" in front of the TIFF structure.
    static constexpr std::uint8_t kJpegPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
    // The size test comes first so that std::equal never runs past a short chunk. A chunk of just
    // these six bytes ends up empty, the same as no EXIF.
    if (metadata.exif.size() >= sizeof kJpegPrefix &&
        std::equal(std::begin(kJpegPrefix), std::end(kJpegPrefix), metadata.exif.begin())) {
        metadata.exif.erase(metadata.exif.begin(),
                            metadata.exif.begin() +
                                static_cast<std::ptrdiff_t>(sizeof kJpegPrefix));
    }
    // The fourth character of the chunk's name is a space, and the lookup needs it.
    const std::vector<std::uint8_t> xmp = Chunk(demux, "XMP ");
    metadata.xmp.assign(xmp.begin(), xmp.end());
}

} // namespace

// Members are destroyed in reverse order, so the decoder goes before the buffer description, the
// picture and the file bytes it works on. Keep it declared after them.
struct WebpReader::State {
    std::string context;
    std::vector<std::uint8_t> data; // the whole file
    SampleBuffer<std::uint8_t> picture;
    WebPDecBuffer buffer{}; // where the decoder puts the picture, as long as it lives
    std::unique_ptr<WebPIDecoder, DecoderDeleter> decoder; // a still picture only
    std::size_t fed = 0;
    int decodedRows = 0;
    int nextRow = 0;

    [[noreturn]] void fail(const std::string &what) const { throw Error(context + what); }

    // Gives the decoder more of the file until `rows` rows are decoded.
    void decodeTo(int rows, int height) {
        while (decodedRows < rows) {
            // The decoder still wants rows but has had every byte, so another pass could bring
            // nothing new; without this test the loop would never end.
            if (fed == data.size()) {
                fail("the WebP data is truncated");
            }
            // `fed` is a running total, not a step: WebPIUpdate takes the data from its start each
            // time. A file of 150000 bytes is given as 65536, then 131072, then 150000 bytes.
            fed = std::min(data.size(), fed + kFeedBytes);
            const VP8StatusCode status = WebPIUpdate(decoder.get(), data.data(), fed);
            // SUSPENDED only means that the decoder wants more data, so the loop goes on.
            if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) {
                fail("bad WebP data (libwebp status " + std::to_string(status) + ")");
            }
            int lastRow = 0;
            int w = 0;
            int h = 0;
            int stride = 0;
            // Null until the decoder has read enough to set up its output; decodedRows then stays
            // as it was and more is fed. Once the status is OK the picture is complete, so the
            // count becomes the full height.
            if (WebPIDecGetRGB(decoder.get(), &lastRow, &w, &h, &stride) != nullptr) {
                decodedRows = status == VP8_STATUS_OK ? height : std::min(lastRow, height);
            }
        }
    }

    // The frame `frame` (from 1) of an animation, composed on its canvas, as
    // the whole picture.
    void decodeFrame(int frame, int width, int height) {
        const WebPData file = {data.data(), data.size()};
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        const std::unique_ptr<WebPAnimDecoder, AnimationDeleter> animation(
            WebPAnimDecoderNew(&file, &options));
        if (!animation) {
            fail("bad WebP animation data");
        }
        std::uint8_t *canvas = nullptr;
        int timestamp = 0;
        // A frame may cover only part of the canvas and build on those before it, so all frames up
        // to the wanted one are composed in turn.
        for (int i = 0; i < frame; ++i) {
            if (WebPAnimDecoderGetNext(animation.get(), &canvas, &timestamp) == 0) {
                fail("bad WebP animation data");
            }
        }
        // The canvas belongs to the animation decoder, which is deleted on return, so its pixels
        // are copied, 4 bytes each.
        picture.assign(canvas, canvas + static_cast<std::size_t>(width) * 4U *
                                            static_cast<std::size_t>(height));
        // With every row marked as decoded, decodeTo never enters its loop and so never touches
        // `decoder`, which stays null for an animation.
        decodedRows = height;
    }
};

WebpReader::WebpReader(std::FILE *stream, std::uint64_t memoryCap, int page, std::string context)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.context = std::move(context);
    s.data = ReadWholeStream(stream, memoryCap, s.context);
    const WebPData file = {s.data.data(), s.data.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&file));
    if (!demux) {
        s.fail("bad WebP data");
    }
    const auto width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const auto height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const auto frames = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    const bool animated = (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
    if (width < 1 || height < 1 || frames < 1) {
        s.fail("bad WebP data");
    }
    if (page > frames) {
        s.fail("the WebP has " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
               ", not a frame " + std::to_string(page));
    }
    if (page == 0 && frames > 1) {
        notes_.push_back("the animation has " + std::to_string(frames) +
                         " frames; the first was read (--page N reads another)");
    }
    ReadMetadata(demux.get(), metadata_);
    // Filled for a still picture only. The later tests look at `animated` first, so these fields
    // are not read for an animation; keep that order.
    WebPBitstreamFeatures features;
    if (!animated && WebPGetFeatures(s.data.data(), s.data.size(), &features) != VP8_STATUS_OK) {
        s.fail("bad WebP data");
    }
    format_ = {width, height, animated || features.has_alpha != 0 ? 4 : 3, 8};
    // The file, the picture, and for lossless data the decoder's own
    // picture of 32-bit pixels.
    const bool lossless = !animated && features.format == 2;
    // The last term is 4 bytes a pixel: a 100x100 RGB picture takes 30000 bytes, and 4 * 30000 / 3
    // gives 40000 more. For an animation it allows for a canvas besides the copy. The check stands
    // before the resize so that an oversized picture is refused before its memory is taken.
    const std::uint64_t held =
        s.data.size() + format_.bytes() +
        (animated || lossless ? 4 * format_.bytes() / static_cast<unsigned>(format_.channels) : 0);
    CheckMemoryCap(s.context + "decoding the " + std::to_string(width) + "x" +
                       std::to_string(height) + " WebP picture",
                   held, memoryCap);
    s.picture.resize(format_.bytes());
    if (animated) {
        s.decodeFrame(std::max(page, 1), width, height);
        return;
    }
    WebPDecBuffer &buffer = s.buffer;
    WebPInitDecBuffer(&buffer);
    buffer.colorspace = format_.channels == 4 ? MODE_RGBA : MODE_RGB;
    // The decoder writes into `picture` and does not free it. The pointer below is taken after the
    // resize, and the picture must not be resized again while the decoder lives.
    buffer.is_external_memory = 1;
    buffer.u.RGBA.rgba = s.picture.data();
    buffer.u.RGBA.stride = static_cast<int>(format_.rowBytes());
    buffer.u.RGBA.size = s.picture.size();
    s.decoder.reset(WebPINewDecoder(&buffer));
    if (!s.decoder) {
        s.fail("cannot start the WebP decoder");
    }
}

WebpReader::~WebpReader() = default;

void WebpReader::readRows(std::uint8_t *rows, int count) {
    State &s = *state_;
    if (count < 0 || s.nextRow + count > format_.height) {
        throw InternalError("read past the last row of a WebP");
    }
    // Decodes up to the end of this request only; rows already decoded by an earlier feed cost
    // nothing more.
    s.decodeTo(s.nextRow + count, format_.height);
    std::memcpy(rows, s.picture.data() + static_cast<std::size_t>(s.nextRow) * format_.rowBytes(),
                static_cast<std::size_t>(count) * format_.rowBytes());
    s.nextRow += count;
}

} // namespace wfhost
