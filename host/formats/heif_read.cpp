/*
 * Decodes a HEIF picture whole while the HeifReader is constructed, then serves its rows from
 * memory. The constructor loads the stream, opens it with libheif under a size limit taken from
 * the memory cap, chooses a picture, checks its size and cost, collects the metadata and decodes
 * last. What must outlive the constructor sits in State: the file's bytes, the context reading
 * them, the decoded image and the next row to hand out. The free functions need no reader; they
 * report libheif's codecs and recognise files by their first bytes.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <libheif/heif.h>

#include "error.h"
#include "heif_handles.h"
#include "heif_io.h"
#include "image.h"
#include "memory_cap.h"
#include "photo_metadata.h"
#include "whole_stream.h"

namespace wfhost {
namespace {

using Handle = heif::Owned<heif_image_handle>;

// The side of the largest square picture of 8-bit RGBA that fits in `cap`,
// at most libheif's own default limit.
int LargestSide(std::uint64_t cap) {
    constexpr std::uint64_t kLibheifDefault = 32768;
    // Four bytes a pixel: a cap of 64 MiB leaves 16777216 pixels, so a side of 4096. The clamp
    // keeps the limit at 1 or more even for a cap of 0.
    const auto side = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(cap) / 4));
    return static_cast<int>(std::clamp<std::uint64_t>(side, 1, kLibheifDefault));
}

} // namespace

std::string HeifMessage(const heif_error &error) {
    std::string message = error.message != nullptr ? error.message : "";
    // Line breaks become spaces first, so the loop below also removes those at the end.
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ') {
        message.pop_back();
    }
    return message;
}

namespace {

// The name of the first decoder or encoder libheif has for `format`, or
// "none".
std::string CodecName(heif_compression_format format, bool encoder) {
    const char *name = nullptr;
    if (encoder) {
        const heif_encoder_descriptor *found = nullptr;
        // Room for one descriptor is enough, as only the first name is wanted. The null name
        // filter accepts any encoder for the format.
        if (heif_get_encoder_descriptors(format, nullptr, &found, 1) == 1) {
            name = heif_encoder_descriptor_get_id_name(found);
        }
    } else {
        const heif_decoder_descriptor *found = nullptr;
        if (heif_get_decoder_descriptors(format, &found, 1) == 1) {
            name = heif_decoder_descriptor_get_id_name(found);
        }
    }
    return name != nullptr ? name : "none";
}

// The bytes of a metadata block of the handle.
std::vector<std::uint8_t> Block(const heif_image_handle *handle, heif_item_id id) {
    // Sized first, then filled. A failed read gives an empty vector, which leaves the field in
    // ReadBlocks empty, so a later block can still fill it.
    std::vector<std::uint8_t> bytes(heif_image_handle_get_metadata_size(handle, id));
    if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok) {
        return {};
    }
    return bytes;
}

// The EXIF and XMP blocks. HEIF's EXIF block starts with the offset of the
// TIFF structure inside it. libheif has already turned the picture as the
// file says, so an EXIF orientation is spent: the block says 1.
void ReadBlocks(const heif_image_handle *handle, PictureMetadata &metadata) {
    // Blocks after the sixteenth are not looked at.
    heif_item_id ids[16];
    const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids, 16);
    for (int i = 0; i < std::min(count, 16); ++i) {
        const std::string type = heif_image_handle_get_metadata_type(handle, ids[i]);
        const std::string content = heif_image_handle_get_metadata_content_type(handle, ids[i]);
        std::vector<std::uint8_t> block = Block(handle, ids[i]);
        if (type == "Exif" && metadata.exif.empty() && block.size() > 4) {
            // The offset is big-endian and counts from the byte after itself: 00 00 00 06 skips
            // six bytes, so the TIFF data starts at byte 10 of the block.
            const std::size_t offset = (std::size_t{block[0]} << 24) |
                                       (std::size_t{block[1]} << 16) |
                                       (std::size_t{block[2]} << 8) | block[3];
            // The subtraction cannot wrap, as the block has more than 4 bytes. An offset at or
            // past the end leaves the EXIF empty.
            if (offset < block.size() - 4) {
                metadata.exif.assign(block.begin() + 4 + static_cast<std::ptrdiff_t>(offset),
                                     block.end());
            }
        } else if (type == "mime" && content == "application/rdf+xml" && metadata.xmp.empty()) {
            metadata.xmp.assign(block.begin(), block.end());
        }
    }
    const int orientation = ReadExifFacts(metadata.exif).orientation;
    if (orientation != 1) {
        metadata.exif = UprightExif(metadata.exif, orientation);
    }
}

// The colour description: an ICC profile, and the coding points of an
// nclx description.
void ReadColour(const heif_image_handle *handle, PictureMetadata &metadata) {
    // The profile and the coding points are read independently, so a picture may end up with both,
    // one or neither.
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size > 0) {
        std::vector<std::uint8_t> profile(size);
        if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok) {
            metadata.iccProfile = IccProfile{"", std::move(profile)};
        }
    }
    // libheif may hand out the description with an error (values it does
    // not know), and it is to be freed then too.
    heif_color_profile_nclx *nclx = nullptr;
    const bool known =
        heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok;
    if (known && nclx != nullptr) {
        metadata.codingPoints =
            CodingPoints{static_cast<std::uint8_t>(nclx->color_primaries),
                         static_cast<std::uint8_t>(nclx->transfer_characteristics),
                         static_cast<std::uint8_t>(nclx->matrix_coefficients),
                         static_cast<std::uint8_t>(nclx->full_range_flag)};
    }
    if (nclx != nullptr) {
        heif_nclx_color_profile_free(nclx);
    }
}

} // namespace

HeifCodecs AvailableHeifCodecs() {
    // The values fill HeifCodecs by position. All four are bools, so a changed order would still
    // compile and report the wrong codecs.
    return {heif_have_decoder_for_format(heif_compression_HEVC) != 0,
            heif_have_decoder_for_format(heif_compression_AV1) != 0,
            heif_have_encoder_for_format(heif_compression_HEVC) != 0,
            heif_have_encoder_for_format(heif_compression_AV1) != 0};
}

std::string HeifVersion() {
    return std::string("libheif ") + heif_get_version() +
           " (HEVC: " + CodecName(heif_compression_HEVC, false) + " / " +
           CodecName(heif_compression_HEVC, true) +
           ", AV1: " + CodecName(heif_compression_AV1, false) + " / " +
           CodecName(heif_compression_AV1, true) + ")";
}

bool IsHeif(const std::uint8_t *data, std::size_t size) {
    // Twelve bytes cover the box size, "ftyp" and the major brand; the length test comes first so
    // that the comparison stays inside the data. Capping the size at 65536 keeps it within an int.
    return size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0 &&
           heif_check_filetype(data, static_cast<int>(std::min<std::size_t>(size, 1 << 16))) ==
               heif_filetype_yes_supported;
}

bool IsAvif(const std::uint8_t *data, std::size_t size) {
    const std::string mime =
        heif_get_file_mime_type(data, static_cast<int>(std::min<std::size_t>(size, 1 << 16)));
    // Matches only at the start of the type, so "image/avif-sequence" counts as AVIF too.
    return mime.rfind("image/avif", 0) == 0;
}

// Members are destroyed in reverse order: the image, then the context, then the bytes that the
// context reads without a copy. Keep `data` declared before `heif`.
struct HeifReader::State {
    std::string context;
    std::vector<std::uint8_t> data; // the whole file, which the context reads
    heif::Owned<heif_context> heif;
    heif::Owned<heif_image> image;
    // Points into `image` and is valid only while that is held. `stride` is the distance in bytes
    // between its rows, which may be more than a row's own bytes.
    const std::uint8_t *plane = nullptr;
    int stride = 0;
    int bits = 8; // per sample as decoded
    int nextRow = 0;

    std::uint64_t memoryCap = 0;

    // libheif's refusal of a side past its limit (LargestSide) is the
    // memory cap's.
    [[noreturn]] void fail(const std::string &what, const heif_error &error) const {
        // Uses `context` and `memoryCap`, so both must be set before the first libheif call that
        // can fail.
        if (error.subcode == heif_suberror_Security_limit_exceeded) {
            throw Error(context + "the HEIF picture is larger than " +
                        std::to_string(LargestSide(memoryCap)) +
                        " pixels a side, the most that the memory cap allows (raise it with "
                        "--max-memory)");
        }
        throw Error(context + what + " (" + HeifMessage(error) + ")");
    }

    // The picture `page` asks for: the main one for 0, else the page-th.
    Handle choose(int page, std::vector<std::string> &notes) {
        const int count = heif_context_get_number_of_top_level_images(heif.get());
        // With no pictures in the file, any page from 1 up is refused here, while page 0 goes on
        // to libheif and reports its error.
        if (page > count) {
            throw Error(context + "the file has " + std::to_string(count) +
                        (count == 1 ? " picture" : " pictures") + ", not a page " +
                        std::to_string(page));
        }
        heif_image_handle *handle = nullptr;
        heif_error error{};
        if (page == 0) {
            if (count > 1) {
                notes.push_back("the file has " + std::to_string(count) +
                                " pictures; its main one was read (--page N reads another)");
            }
            error = heif_context_get_primary_image_handle(heif.get(), &handle);
        } else {
            std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
            heif_context_get_list_of_top_level_image_IDs(heif.get(), ids.data(), count);
            // Pages count from 1 and the list from 0: page 2 takes ids[1].
            error = heif_context_get_image_handle(heif.get(),
                                                  ids[static_cast<std::size_t>(page - 1)], &handle);
        }
        if (error.code != heif_error_Ok) {
            fail("bad HEIF data", error);
        }
        return Handle(handle);
    }

    void decode(const heif_image_handle *handle, const PictureFormat &format) {
        const bool alpha = format.channels == 4;
        const bool wide = format.bitDepth == 16;
        // Interleaved layouts put all the channels in one plane, in the order the rows are handed
        // out, so readRows needs no shuffling.
        const heif_chroma chroma =
            wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        const heif::Owned<heif_decoding_options> options(heif_decoding_options_alloc());
        heif_image *decoded = nullptr;
        const heif_error error =
            heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get());
        // Owned before the error is checked, so an image handed out along with an error is still
        // released when fail() throws.
        image.reset(decoded);
        if (error.code != heif_error_Ok) {
            fail("cannot decode the HEIF picture", error);
        }
        plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        // The bits that carry the value, such as 10, not the 16 that each sample takes up in
        // memory; readRows scales by this.
        bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
        // readRows copies rowBytes() from each row without further checks, so the plane must have
        // the expected size and a stride that holds a full row. The sign is tested before the
        // cast, which would turn a negative stride into a huge one.
        if (plane == nullptr ||
            heif_image_get_width(image.get(), heif_channel_interleaved) != format.width ||
            heif_image_get_height(image.get(), heif_channel_interleaved) != format.height ||
            stride < 0 || static_cast<std::size_t>(stride) < format.rowBytes()) {
            throw Error(context + "the decoded HEIF picture is not the size its header says");
        }
    }
};

HeifReader::HeifReader(std::FILE *stream, std::uint64_t memoryCap, int page, std::string context)
    : state_(std::make_unique<State>()) {
    // state_ is complete by now, so a throw further down still frees the data and the libheif
    // objects.
    State &s = *state_;
    s.context = std::move(context);
    s.memoryCap = memoryCap;
    s.data = ReadWholeStream(stream, memoryCap, s.context);
    s.heif.reset(heif_context_alloc());
    // libheif allocates a grid's whole picture, as its grid box declares it,
    // before anything here sees its size: its own limit on a side, which it
    // checks first, keeps that within the cap (an RGBA square of that side
    // fits), and never above its default of 32768.
    heif_context_set_maximum_image_size_limit(s.heif.get(), LargestSide(memoryCap));
    // libheif keeps reading from s.data, so the vector must not be changed or moved while the
    // context lives.
    const heif_error read = heif_context_read_from_memory_without_copy(s.heif.get(), s.data.data(),
                                                                       s.data.size(), nullptr);
    if (read.code != heif_error_Ok) {
        s.fail("bad HEIF data", read);
    }
    const Handle handle = s.choose(page, notes_);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width < 1 || height < 1 || width > kMaxImageDimension || height > kMaxImageDimension) {
        throw Error(s.context + "picture size " + std::to_string(width) + "x" +
                    std::to_string(height) + " is not supported");
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    // Any depth above 8 is handed out as 16: a 10-bit picture without alpha becomes 3 channels of
    // 16 bits.
    format_ = {width, height, alpha ? 4 : 3, bits > 8 ? 16 : 8};
    // The file, the decoded planes and the colour picture made from them.
    CheckMemoryCap(s.context + "decoding the " + std::to_string(width) + "x" +
                       std::to_string(height) + " HEIF picture",
                   s.data.size() + 3 * format_.bytes(), memoryCap);
    ReadColour(handle.get(), metadata_);
    ReadBlocks(handle.get(), metadata_);
    // Comes after the memory check, as this is where the pixels get allocated. The handle is
    // released when the constructor ends; readRows needs only the decoded image.
    s.decode(handle.get(), format_);
}

// Defined here because the unique_ptr needs the complete State to delete it, and the header only
// declares it.
HeifReader::~HeifReader() = default;

void HeifReader::readRows(std::uint8_t *rows, int count) {
    State &s = *state_;
    // Asking for too many rows is a caller's mistake, hence not an Error for the user. A count of
    // 0 copies nothing.
    if (count < 0 || s.nextRow + count > format_.height) {
        throw InternalError("read past the last row of a HEIF picture");
    }
    const std::size_t rowBytes = format_.rowBytes();
    // The largest sample value: 1023 for 10 bits, 4095 for 12.
    const unsigned max = (1U << s.bits) - 1;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t *from =
            s.plane + static_cast<std::size_t>(s.nextRow + i) * static_cast<unsigned>(s.stride);
        // The output rows are packed without gaps, while the source rows lie a stride apart.
        std::uint8_t *to = rows + static_cast<std::size_t>(i) * rowBytes;
        if (format_.bitDepth == 8 || s.bits == 16) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        // 10 or 12 bits (little-endian, as asked) widened to 16.
        for (std::size_t at = 0; at < rowBytes; at += 2) {
            const unsigned value = from[at] | (unsigned{from[at + 1]} << 8);
            // Scales to the full range, rounded to nearest: of 10 bits, 0 stays 0, 512 becomes
            // 32800 and 1023 becomes 65535. At 12 bits the product is at most 4095 * 65535, which
            // fits in 32 bits.
            const auto wide = static_cast<std::uint16_t>((value * 65535U + max / 2) / max);
            // Stored in the host's byte order; memcpy because `rows` is a byte buffer that need
            // not be aligned for 16-bit values.
            std::memcpy(to + at, &wide, 2);
        }
    }
    s.nextRow += count;
}

} // namespace wfhost
