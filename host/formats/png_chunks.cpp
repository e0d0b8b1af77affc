#include "png_chunks.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <zlib.h>

#include "number_format.h"

namespace wfhost {
namespace {

// What one entry costs besides its bytes: a file of a million tiny text
// chunks must not hold a million strings either.
constexpr std::uint64_t kEntryOverhead = sizeof(TextEntry);
// Text kept at most, whatever the cap: far above what cameras and editors
// write (an XMP packet of a few hundred kilobytes is large).
constexpr std::uint64_t kMostText = 16ULL << 20;
// The share of the memory cap that text may take.
constexpr std::uint64_t kTextShareOfCap = 16;
// PNG keywords are 1 to 79 bytes.
constexpr std::size_t kLongestKeyword = 79;

std::uint32_t BigEndian32(const std::uint8_t *bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) |
           (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

bool Named(const std::uint8_t name[4], const char *wanted) {
    return std::memcmp(name, wanted, 4) == 0;
}

// Reads the bytes of a NUL-terminated field of at most `longest` bytes at
// `at`, moving past its NUL; none when no NUL ends it in time.
std::optional<std::string> Field(const std::uint8_t *&at, const std::uint8_t *end,
                                 std::size_t longest) {
    const auto *nul = static_cast<const std::uint8_t *>(
        std::memchr(at, 0, std::min<std::size_t>(static_cast<std::size_t>(end - at), longest + 1)));
    if (nul == nullptr) {
        return std::nullopt;
    }
    std::string field(at, nul);
    at = nul + 1;
    return field;
}

// A keyword that a PNG writer can write: libpng's writer keeps the bytes
// 33..126 and 161..255 and turns the rest into single spaces, and refuses
// a keyword with none of the first kind.
bool WritableKeyword(std::string_view keyword) {
    return std::any_of(keyword.begin(), keyword.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte > 32 && byte <= 126) || byte >= 161;
    });
}

// Text as PNG readers have always taken it: up to its first NUL.
std::string UpToNul(const std::uint8_t *at, const std::uint8_t *end) {
    const auto *nul =
        static_cast<const std::uint8_t *>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
    return std::string(at, nul != nullptr ? nul : end);
}

enum class Inflated { Whole, TooLong, Corrupt };

// Inflates the zlib stream [at, end) into `out`, giving up once it would be
// longer than `longest` bytes: the work and the memory stay within that.
Inflated Inflate(const std::uint8_t *at, const std::uint8_t *end, std::uint64_t longest,
                 std::string &out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return Inflated::Corrupt;
    }
    stream.next_in = const_cast<Bytef *>(at); // zlib only reads the input
    stream.avail_in = static_cast<uInt>(end - at);
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = sizeof buffer - stream.avail_out;
        if (out.size() + got > longest) {
            inflateEnd(&stream);
            return Inflated::TooLong;
        }
        out.append(buffer, got);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? Inflated::Whole : Inflated::Corrupt;
}

std::string Chunks(int count) {
    return std::to_string(count) + (count == 1 ? " text chunk" : " text chunks");
}

} // namespace

bool ChunkLengthGuard::follow(const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        if (rest_ > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(rest_, size));
            rest_ -= step;
            data += step;
            size -= step;
            continue;
        }
        const std::size_t step = std::min(size, sizeof header_ - headerHave_);
        std::memcpy(header_ + headerHave_, data, step);
        headerHave_ += step;
        data += step;
        size -= step;
        if (headerHave_ == sizeof header_) {
            headerHave_ = 0;
            const std::uint32_t length = BigEndian32(header_);
            // libpng reads the image data in pieces, and a file cut short
            // is told by its end; every other chunk it reads whole.
            if (fileBytes_ != 0 && length > fileBytes_ && !Named(header_ + 4, "IDAT")) {
                return false;
            }
            rest_ = static_cast<std::uint64_t>(length) + 4; // and the CRC
        }
    }
    return true;
}

const std::uint8_t AncillaryChunks::kNames[] = "tEXt\0zTXt\0iTXt\0gAMA\0cHRM\0sRGB\0cICP\0sPLT";
const int AncillaryChunks::kNameCount = 8;

AncillaryChunks::AncillaryChunks(std::uint64_t memoryCap) : budget_(TextBudget(memoryCap)) {}

std::uint64_t AncillaryChunks::TextBudget(std::uint64_t memoryCap) {
    return std::min(kMostText, memoryCap / kTextShareOfCap);
}

void AncillaryChunks::take(const std::uint8_t name[4], const std::uint8_t *data, std::size_t size,
                           bool afterImageData) {
    static const std::uint8_t kNothing = 0;
    if (data == nullptr) { // libpng's data of an empty chunk
        data = &kNothing;
        size = 0;
    }
    if (Named(name, "tEXt") || Named(name, "zTXt") || Named(name, "iTXt")) {
        takeText(name, data, size);
    } else if (afterImageData) {
        return; // colour tags after the pixels describe nothing
    } else if (Named(name, "gAMA") && size == 4 && BigEndian32(data) != 0) {
        colour_.gamma = BigEndian32(data);
    } else if (Named(name, "cHRM") && size == 32) {
        std::int32_t v[8];
        for (std::size_t i = 0; i < 8; ++i) {
            v[i] = static_cast<std::int32_t>(BigEndian32(data + 4 * i));
        }
        colour_.chromaticities = Chromaticities{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    } else if (Named(name, "sRGB") && size == 1 && data[0] <= 3) {
        colour_.srgbIntent = static_cast<RenderingIntent>(data[0]);
    } else if (Named(name, "cICP") && size == 4) {
        colour_.codingPoints = CodingPoints{data[0], data[1], data[2], data[3]};
    }
    // Anything else (a colour tag of the wrong length, a suggested
    // palette) is left out, as libpng would leave out what it cannot use.
}

bool AncillaryChunks::charge(std::uint64_t bytes) {
    if (overBudget_ > 0 || kept_ + bytes + kEntryOverhead > budget_) {
        ++overBudget_;
        return false;
    }
    kept_ += bytes + kEntryOverhead;
    return true;
}

void AncillaryChunks::takeText(const std::uint8_t name[4], const std::uint8_t *data,
                               std::size_t size) {
    const std::uint8_t *at = data;
    const std::uint8_t *end = data + size;
    const std::optional<std::string> keyword = Field(at, end, kLongestKeyword);
    if (!keyword || !WritableKeyword(*keyword)) {
        ++badKeyword_;
        return;
    }
    TextEntry entry;
    entry.keyword = *keyword;
    bool compressed = Named(name, "zTXt");
    if (Named(name, "iTXt")) {
        // Compression flag and method, language tag, translated keyword.
        if (end - at < 2 || at[0] > 1 || at[1] != 0) {
            ++corrupt_;
            return;
        }
        compressed = at[0] == 1;
        at += 2;
        const std::optional<std::string> language = Field(at, end, size);
        const std::optional<std::string> translated =
            language ? Field(at, end, size) : std::nullopt;
        if (!translated) {
            ++corrupt_;
            return;
        }
        entry.kind =
            compressed ? TextEntry::Kind::CompressedInternational : TextEntry::Kind::International;
        entry.language = *language;
        entry.translatedKeyword = *translated;
    } else if (compressed) {
        if (at == end || *at != 0) { // the one compression method: deflate
            ++corrupt_;
            return;
        }
        ++at;
        entry.kind = TextEntry::Kind::Compressed;
    }
    // Once the budget has run out, the rest of the text is dropped unread,
    // so that a file of many large chunks costs no more work than one.
    const std::uint64_t fields =
        entry.keyword.size() + entry.language.size() + entry.translatedKeyword.size();
    if (overBudget_ > 0 || kept_ + fields + kEntryOverhead > budget_) {
        ++overBudget_;
        return;
    }
    if (compressed) {
        std::string inflated;
        switch (Inflate(at, end, budget_ - kept_ - fields - kEntryOverhead, inflated)) {
        case Inflated::TooLong:
            ++overBudget_;
            return;
        case Inflated::Corrupt:
            ++corrupt_;
            return;
        case Inflated::Whole:
            break;
        }
        const std::uint8_t *text = reinterpret_cast<const std::uint8_t *>(inflated.data());
        entry.text = UpToNul(text, text + inflated.size());
    } else {
        entry.text = UpToNul(at, end);
    }
    if (charge(fields + entry.text.size())) {
        text_.push_back(std::move(entry));
    }
}

std::vector<TextEntry> AncillaryChunks::takeText() {
    return std::exchange(text_, {});
}

void AncillaryChunks::fillColour(PictureMetadata &metadata) const {
    metadata.gamma = colour_.gamma;
    metadata.chromaticities = colour_.chromaticities;
    metadata.srgbIntent = colour_.srgbIntent;
    metadata.codingPoints = colour_.codingPoints;
}

std::vector<std::string> AncillaryChunks::notes() const {
    std::vector<std::string> notes;
    if (overBudget_ > 0) {
        notes.push_back("dropped " + Chunks(overBudget_) + " beyond the " +
                        FormatMemorySize(budget_) + " of text kept");
    }
    if (badKeyword_ > 0) {
        notes.push_back("dropped " + Chunks(badKeyword_) + " with an empty or invalid keyword");
    }
    if (corrupt_ > 0) {
        notes.push_back("dropped " + Chunks(corrupt_) + " with corrupt data");
    }
    return notes;
}

} // namespace wfhost
