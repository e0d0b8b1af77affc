#include "tiff_exif.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace wfhost {
namespace {

// Tags of sub-directories, and the depth they sit at: the EXIF and GPS
// directories hang off the page, the interoperability one off EXIF's.
constexpr std::uint16_t kExifDirectoryTag = 0x8769;
constexpr std::uint16_t kGpsDirectoryTag = 0x8825;
constexpr std::uint16_t kInteroperabilityTag = 0xA005;
constexpr int kDeepestDirectory = 2;

// The page's own tags that describe the picture rather than its samples,
// and so travel with the EXIF: description, make, model, software, date,
// artist, copyright.
constexpr std::uint16_t kDescriptiveTags[] = {0x010E, 0x010F, 0x0110, 0x0131,
                                              0x0132, 0x013B, 0x8298};
// The page's orientation travels too, so that the picture is turned upright
// as for any other format's EXIF.
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kDirectoryType = 13;

// Bounds on what a malformed structure can make us read.
constexpr std::size_t kMostEntries = 1000;
constexpr std::size_t kMostBytes = 16 << 20;

bool IsDescriptive(std::uint16_t tag) {
    return std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), tag) !=
           std::end(kDescriptiveTags);
}

bool IsSubDirectory(std::uint16_t tag, int depth) {
    return depth == 0 ? tag == kExifDirectoryTag || tag == kGpsDirectoryTag
                      : depth == 1 && tag == kInteroperabilityTag;
}

// Bytes of one value of a TIFF type, 0 for a type this does not know; and
// the unit that byte order applies to (a rational is two longs).
std::size_t TypeSize(std::uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        return 8;
    default:
        return 0;
    }
}

std::size_t SwapUnit(std::uint16_t type) {
    return type == 5 || type == 10 ? 4 : TypeSize(type);
}

struct Directory;

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value; // in the source's byte order
    std::unique_ptr<Directory> sub;  // for a sub-directory's pointer
};

struct Directory {
    std::vector<Entry> entries;
};

std::uint32_t Number(const std::uint8_t *at, std::size_t bytes, bool bigEndian) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value = (value << 8) | at[bigEndian ? i : bytes - 1 - i];
    }
    return value;
}

void PutNumber(std::uint8_t *at, std::uint32_t value, std::size_t bytes, bool bigEndian) {
    for (std::size_t i = 0; i < bytes; ++i) {
        at[bigEndian ? bytes - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Reads directories of one TIFF structure, within the bounds above.
class Reader {
public:
    Reader(const TiffBytes &read, bool bigEndian) : read_(read), bigEndian_(bigEndian) {}

    // The directory at `offset` and the sub-directories it points to; at
    // depth 0 only the tags `keep` accepts. None when it cannot be read.
    std::unique_ptr<Directory> directory(std::uint64_t offset, int depth,
                                         bool (*keep)(std::uint16_t)) {
        std::uint8_t head[2];
        if (!read_(offset, head, 2)) {
            return nullptr;
        }
        const std::uint32_t count = Number(head, 2, bigEndian_);
        if (count > kMostEntries) {
            return nullptr;
        }
        auto result = std::make_unique<Directory>();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t raw[12];
            if (!read_(offset + 2 + 12ULL * i, raw, sizeof raw)) {
                return nullptr;
            }
            Entry entry;
            entry.tag = static_cast<std::uint16_t>(Number(raw, 2, bigEndian_));
            entry.type = static_cast<std::uint16_t>(Number(raw + 2, 2, bigEndian_));
            entry.count = Number(raw + 4, 4, bigEndian_);
            if ((depth == 0 && keep != nullptr && !keep(entry.tag)) || !value(raw, entry)) {
                continue;
            }
            if (IsSubDirectory(entry.tag, depth)) {
                if (depth + 1 > kDeepestDirectory || entry.count != 1 ||
                    (entry.type != kLong && entry.type != kDirectoryType)) {
                    continue;
                }
                entry.sub =
                    directory(Number(entry.value.data(), 4, bigEndian_), depth + 1, nullptr);
                if (!entry.sub) {
                    continue;
                }
            }
            result->entries.push_back(std::move(entry));
        }
        return result;
    }

private:
    // Fills in the entry's value from its 12 bytes `raw`: in place when it
    // fits in 4 bytes, else from the offset they hold. False for a type
    // this does not know or a value that cannot be read.
    bool value(const std::uint8_t *raw, Entry &entry) {
        const std::size_t unit = TypeSize(entry.type);
        if (unit == 0 || entry.count == 0 || entry.count > kMostBytes / unit) {
            return false;
        }
        const std::size_t size = unit * entry.count;
        if (size > kMostBytes - used_) {
            return false;
        }
        used_ += size;
        entry.value.resize(size);
        if (size <= 4) {
            std::memcpy(entry.value.data(), raw + 8, size);
            return true;
        }
        return read_(Number(raw + 8, 4, bigEndian_), entry.value.data(), size);
    }

    const TiffBytes &read_;
    bool bigEndian_;
    std::size_t used_ = 0;
};

// Lays directories out in a TIFF structure of byte order `bigEndian`
// whose bytes start at file offset `base`.
class Writer {
public:
    Writer(bool fromBigEndian, bool bigEndian, std::uint64_t base)
        : from_(fromBigEndian), to_(bigEndian), base_(base) {}

    std::vector<std::uint8_t> &bytes() { return out_; }

    // Writes `directory` and everything it points to; its file offset.
    std::uint32_t directory(Directory &written) {
        std::vector<Entry> &entries = written.entries;
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
        const std::size_t at = reserve(2 + 12 * entries.size() + 4);
        PutNumber(out_.data() + at, static_cast<std::uint32_t>(entries.size()), 2, to_);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Entry &entry = entries[i];
            std::uint8_t field[4] = {};
            if (entry.sub) {
                PutNumber(field, directory(*entry.sub), 4, to_);
            } else {
                const std::vector<std::uint8_t> value = converted(entry);
                if (value.size() <= 4) {
                    std::memcpy(field, value.data(), value.size());
                } else {
                    const std::size_t place = reserve(value.size());
                    std::memcpy(out_.data() + place, value.data(), value.size());
                    PutNumber(field, offsetOf(place), 4, to_);
                }
            }
            std::uint8_t *slot = out_.data() + at + 2 + 12 * i;
            PutNumber(slot, entry.tag, 2, to_);
            PutNumber(slot + 2, entry.sub ? kLong : entry.type, 2, to_);
            PutNumber(slot + 4, entry.count, 4, to_);
            std::memcpy(slot + 8, field, 4);
        }
        PutNumber(out_.data() + at + 2 + 12 * entries.size(), 0, 4, to_);
        return offsetOf(at);
    }

private:
    // Room for `size` bytes at an even offset; where it starts in out_.
    std::size_t reserve(std::size_t size) {
        if ((base_ + out_.size()) % 2 != 0) {
            out_.push_back(0);
        }
        const std::size_t at = out_.size();
        out_.resize(at + size);
        return at;
    }

    std::uint32_t offsetOf(std::size_t at) const { return static_cast<std::uint32_t>(base_ + at); }

    // The entry's value in the destination's byte order.
    std::vector<std::uint8_t> converted(const Entry &entry) const {
        std::vector<std::uint8_t> value = entry.value;
        const std::size_t unit = SwapUnit(entry.type);
        if (from_ != to_ && unit > 1) {
            for (std::size_t i = 0; i + unit <= value.size(); i += unit) {
                std::reverse(value.begin() + static_cast<std::ptrdiff_t>(i),
                             value.begin() + static_cast<std::ptrdiff_t>(i + unit));
            }
        }
        return value;
    }

    bool from_;
    bool to_;
    std::uint64_t base_;
    std::vector<std::uint8_t> out_;
};

bool KeptWithExif(std::uint16_t tag) {
    return IsDescriptive(tag) || IsSubDirectory(tag, 0) || tag == kOrientationTag;
}

// Whether the page says more than its descriptive text: it has an EXIF or
// GPS directory, or it is stored turned.
bool SaysMore(const Directory &directory, bool bigEndian) {
    return std::any_of(directory.entries.begin(), directory.entries.end(), [&](const Entry &entry) {
        return entry.sub != nullptr ||
               (entry.tag == kOrientationTag && entry.type == kShort && entry.count == 1 &&
                Number(entry.value.data(), 2, bigEndian) != 1);
    });
}

std::string AsciiText(const Entry &entry) {
    std::string text(entry.value.begin(), entry.value.end());
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

} // namespace

std::vector<std::uint8_t> ExifFromTiffPage(const TiffBytes &read, bool bigEndian,
                                           std::uint64_t directory) {
    Reader reader(read, bigEndian);
    const std::unique_ptr<Directory> page = reader.directory(directory, 0, KeptWithExif);
    if (!page || !SaysMore(*page, bigEndian)) {
        return {};
    }
    Writer writer(bigEndian, bigEndian, 0);
    std::vector<std::uint8_t> &out = writer.bytes();
    const std::uint8_t mark = bigEndian ? 'M' : 'I';
    out = {mark, mark, 0, 0, 0, 0, 0, 0};
    PutNumber(out.data() + 2, 42, 2, bigEndian);
    const std::uint32_t first = writer.directory(*page);
    PutNumber(out.data() + 4, first, 4, bigEndian);
    return std::move(out);
}

TiffPageExif ExifForTiffPage(const std::vector<std::uint8_t> &exif, bool bigEndian,
                             std::uint64_t at) {
    TiffPageExif result;
    if (exif.size() < 8) {
        return result;
    }
    const bool fromBigEndian = exif[0] == 'M';
    if (exif[0] != exif[1] || (exif[0] != 'M' && exif[0] != 'I') ||
        Number(exif.data() + 2, 2, fromBigEndian) != 42) {
        return result;
    }
    const TiffBytes read = [&](std::uint64_t offset, std::uint8_t *to, std::size_t size) {
        if (offset > exif.size() || size > exif.size() - offset) {
            return false;
        }
        std::memcpy(to, exif.data() + offset, size);
        return true;
    };
    Reader reader(read, fromBigEndian);
    const std::unique_ptr<Directory> first =
        reader.directory(Number(exif.data() + 4, 4, fromBigEndian), 0, KeptWithExif);
    if (!first) {
        return result;
    }
    Writer writer(fromBigEndian, bigEndian, at);
    for (Entry &entry : first->entries) {
        if (!entry.sub) {
            if (entry.type == kAscii) {
                result.text.emplace_back(entry.tag, AsciiText(entry));
            }
            continue;
        }
        const std::uint32_t offset = writer.directory(*entry.sub);
        (entry.tag == kExifDirectoryTag ? result.exifOffset : result.gpsOffset) = offset;
    }
    result.directories = std::move(writer.bytes());
    return result;
}

} // namespace wfhost
