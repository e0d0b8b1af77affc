// Pictures made to hurt, each small and made here: they must not take more
// memory than the cap or more time than a picture of their size, and what
// the reader drops or repairs on the way is said once, in a note, while the
// picture still converts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

#include <jpeglib.h>

#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

using Bytes = std::string;

// Used for reading pictures back inside the test; the runs of wfhost under a tight limit get
// theirs through --max-memory.
constexpr std::uint64_t kCap = 1ULL << 30;

// Lowest byte first, as RIFF and WebP store numbers: 0x01020304 becomes 04 03 02 01.
void Append32Little(Bytes &out, std::uint32_t value) {
    for (const int shift : {0, 8, 16, 24}) {
        out += static_cast<char>(value >> shift);
    }
}

// Highest byte first, as PNG stores numbers: 0x01020304 becomes 01 02 03 04.
void Append32(Bytes &out, std::uint32_t value) {
    for (const int shift : {24, 16, 8, 0}) {
        out.push_back(static_cast<char>(value >> shift));
    }
}

// One chunk, its CRC computed.
Bytes Chunk(const char *type, const Bytes &data) {
    // `type` must have four characters. The length counts the data alone, while the CRC covers
    // type and data, which is why the two are joined first.
    Bytes chunk;
    Append32(chunk, static_cast<std::uint32_t>(data.size()));
    const Bytes body = std::string(type, 4) + data;
    chunk += body;
    Append32(chunk,
             static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()),
                                              static_cast<uInt>(body.size()))));
    return chunk;
}

// The buffer starts at zlib's worst-case size; compress2 overwrites `size` with the length really
// used, and the string is cut to it.
Bytes Deflated(const Bytes &data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// A plain literal will do as it holds no zero byte, and the hex escape ends at the P, which is not
// a hex digit.
const Bytes kSignature = "\x89PNG\r\n\x1a\n";

// A 2x2 RGB PNG with `before` between its header and its pixels.
Bytes SmallPng(const Bytes &before) {
    Bytes header;
    Append32(header, 2);
    Append32(header, 2);
    // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    // The leading zero is the row's filter type, none. It is made as a string of its own because a
    // literal beginning with a zero byte would come out empty. Two RGB pixels follow.
    const Bytes row = std::string(1, '\0') + "\x0a\x14\x1e\x0a\x14\x1e";
    return kSignature + Chunk("IHDR", header) + before + Chunk("IDAT", Deflated(row + row)) +
           Chunk("IEND", "");
}

// A zero byte separates keyword from text, so a keyword must not contain one. An empty keyword can
// be written on purpose, to make an invalid chunk.
Bytes Text(const Bytes &keyword, const Bytes &text) {
    return Chunk("tEXt", keyword + std::string(1, '\0') + text);
}

// The first zero byte ends the keyword; the second is the compression method, for which PNG
// defines only 0, deflate.
Bytes CompressedText(const Bytes &keyword, const Bytes &text) {
    return Chunk("zTXt", keyword + std::string(2, '\0') + Deflated(text));
}

Bytes Density(std::uint32_t x, std::uint32_t y) {
    Bytes data;
    Append32(data, x);
    Append32(data, y);
    data.push_back('\x01'); // per metre
    return Chunk("pHYs", data);
}

// A flat 64x64 gray JPEG made with libjpeg as `setUp` configures it.
template <typename SetUp>
Bytes FlatJpeg(SetUp setUp) {
    // The samples form a ramp that wraps at 256. libjpeg's standard error handler exits the
    // process, so no call here needs its result checked.
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output itself; `buffer` and `size` are final only after
    // jpeg_finish_compress, and the caller must free the memory.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 64;
    info.image_height = 64;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // Must come after jpeg_set_defaults, which would undo its choices, and before
    // jpeg_start_compress, which acts on them.
    setUp(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            row[static_cast<std::size_t>(x)] = static_cast<JSAMPLE>((x * 7 + y * 3) & 0xFF);
        }
        JSAMPROW at = row.data();
        jpeg_write_scanlines(&info, &at, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(reinterpret_cast<const char *>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Where each scan (its SOS segment and entropy-coded data) starts and ends.
std::vector<std::pair<std::size_t, std::size_t>> Scans(const Bytes &jpeg) {
    // Needs a complete JPEG, since the search for a scan's end relies on a marker following it.
    std::vector<std::pair<std::size_t, std::size_t>> scans;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
    // Starts behind the two-byte start marker and stops at the end marker, D9. A segment's length
    // counts its own two bytes but not the marker, so length bytes 00 0B put the next segment at
    // `at` + 13.
    for (std::size_t at = 2; at + 4 <= jpeg.size() && byte(at + 1) != 0xD9;) {
        const std::size_t end = at + 2 + (std::size_t{byte(at + 2)} << 8) + byte(at + 3);
        if (byte(at + 1) != 0xDA) {
            at = end;
            continue;
        }
        std::size_t data = end;
        // Inside coded data, FF 00 stands for a plain FF byte and FF D0 to FF D7 are restart
        // markers; neither ends the scan, but any other marker does.
        while (!(byte(data) == 0xFF && byte(data + 1) != 0 &&
                 (byte(data + 1) < 0xD0 || byte(data + 1) > 0xD7))) {
            ++data;
        }
        scans.emplace_back(at, data);
        at = data;
    }
    return scans;
}

// A progressive JPEG whose AC scan is sent `copies` times: each copy after
// the first adds nothing, but libjpeg decodes every one.
Bytes RepeatedScans(int copies) {
    // The first scan carries coefficient 0 and the second 1 to 63, which makes the file
    // progressive. It is static because libjpeg keeps a pointer to it and the lambda, which
    // captures nothing, can then still name it.
    static jpeg_scan_info script[2] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
    const Bytes jpeg = FlatJpeg([](jpeg_compress_struct &info) {
        info.scan_info = script;
        info.num_scans = 2;
    });
    const auto scans = Scans(jpeg);
    // Scan 1 is the AC scan. Everything before it, tables included, is kept once, and what follows
    // it ends the file. With 10 copies the result has 11 scans.
    const auto [start, end] = scans.at(1);
    Bytes repeated = jpeg.substr(0, start);
    for (int i = 0; i < copies; ++i) {
        repeated += jpeg.substr(start, end - start);
    }
    return repeated + jpeg.substr(end);
}

// The fatal assertions need a function returning void, and they leave only this function: the
// caller goes on after a failure.
void Write(const std::string &path, const Bytes &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

// Every run writes the same out.png, so a test must read it before the next run replaces it.
RunResult Resize(const ScratchDir &dir, const Bytes &picture, const std::string &name,
                 const std::vector<std::string> &more = {}) {
    Write(dir.path(name), picture);
    std::vector<std::string> args = {"resize", dir.path(name), dir.path("out.png"), "-W", "4"};
    args.insert(args.end(), more.begin(), more.end());
    return RunWfhost(args);
}

// Each picture is small or moderate as a file but claims or unpacks to far more. Only the first
// still converts, since text can be dropped; the others must fail with a message, and all must
// stay near the 64 MiB cap.
TEST(HostilePictures, StayWithinTheMemoryCap) {
    // 100 zTXt chunks that inflate to 7.9 MB each, on a 2x2 picture.
    const Bytes bomb = CompressedText("Comment", Bytes(7'900'000, 'A'));
    Bytes bombs;
    for (int i = 0; i < 100; ++i) {
        bombs += bomb;
    }
    // A text chunk whose length says 2 GB, in a file of 56 bytes.
    Bytes liar = SmallPng("").substr(0, 33);
    // Follows the 33 bytes of signature and IHDR chunk. 4 of length, 4 of type and 15 of data
    // bring the file to 56 bytes, which is asserted below.
    Append32(liar, 0x7FFF0000);
    liar += "tEXt" + Bytes(15, 'x');
    // 1500 APP1 segments of 64 KB before a JPEG's frame.
    const Bytes jpeg = FlatJpeg([](jpeg_compress_struct &) {});
    // The length field FF FF is 65535: its own 2 bytes, the 6 of the prefix and 65527 zeros. 1500
    // of these come to about 94 MiB, more than the cap even without a single pixel.
    const Bytes segment = "\xFF\xE1\xFF\xFF" + Bytes("Exif\0\0", 6) + Bytes(65527, '\0');
    Bytes segments;
    for (int i = 0; i < 1500; ++i) {
        segments += segment;
    }
    // A 100000x100000 TIFF of 65536x65536 tiles, four of 16 bytes each, and
    // a 30000x30000 one whose one Deflate strip claims 2 GB.
    const auto tiff = [](std::uint32_t side, std::vector<TiffStructure::Field> fields) {
        fields.insert(fields.end(), {{256, 4, {side}},
                                     {257, 4, {side}},
                                     {258, 3, {8, 8, 8}},
                                     {262, 3, {2}},
                                     {277, 3, {3}}});
        // TIFF requires a directory's entries in ascending order of tag, and the shared fields
        // were just appended behind the caller's.
        std::sort(fields.begin(), fields.end(),
                  [](const auto &a, const auto &b) { return a.tag < b.tag; });
        TiffStructure structure(false);
        structure.directory(fields);
        const std::vector<std::uint8_t> bytes = structure.take();
        // The trailing filler gives the claimed offsets something to point at that is not valid
        // image data.
        return Bytes(bytes.begin(), bytes.end()) + Bytes(64, '\x55');
    };
    // A side of 100000 takes two tiles of 65536, hence four offsets and four sizes. A single
    // decoded tile of three bytes per pixel would need 12 GiB.
    const Bytes tiles = tiff(100000, {{259, 3, {1}},
                                      {322, 4, {65536}},
                                      {323, 4, {65536}},
                                      {324, 4, {8, 8, 8, 8}},
                                      {325, 4, {16, 16, 16, 16}}});
    const Bytes strip =
        tiff(30000, {{259, 3, {8}}, {273, 4, {8}}, {278, 4, {30000}}, {279, 4, {0x7FFF0000}}});
    // A lossless WebP whose header says 16383x16383 with alpha.
    Bytes webp = "RIFF" + Bytes(4, '\0') + "WEBPVP8L";
    // The chunk's size: one signature byte, four header bytes and 63 of filler.
    Append32Little(webp, 5 + 63);
    webp += '\x2F';
    // The header stores width and height less one in 14 bits each, then the alpha flag at bit 28.
    // At four bytes a pixel this picture would take about 1 GiB.
    Append32Little(webp, 16382U | (16382U << 14) | (1U << 28));
    webp += Bytes(63, '\x55');
    // The size field was left zero until the length was known. It leaves out the first 8 bytes, so
    // this file of 88 bytes says 80.
    Bytes riffSize;
    Append32Little(riffSize, static_cast<std::uint32_t>(webp.size() - 8));
    webp.replace(4, 4, riffSize);
    struct Case {
        const char *what;
        Bytes picture;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"zTXt bomb", SmallPng(bombs), 0,
         "dropped 100 text chunks beyond the 4.0 MiB of text kept"},
        {"chunk longer than the file", liar, 1, "corrupt PNG: chunk larger than the file"},
        {"a JPEG of segments", jpeg.substr(0, 2) + segments + jpeg.substr(2), 1,
         "more than the memory cap of 64.0 MiB"},
        {"a TIFF of huge tiles", tiles, 1, "more than the memory cap of 64.0 MiB"},
        {"a TIFF strip that claims 2 GB", strip, 1, "bad TIFF data"},
        {"a WebP that claims 16383x16383", webp, 1, "more than the memory cap of 64.0 MiB"},
    };
    ASSERT_EQ(cases[1].picture.size(), 56U);
    const ScratchDir dir;
    // What wfhost holds doing nothing: its code and libraries.
    const long idle = RunWfhost({"--version"}).peakKiB;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = Resize(dir, c.picture, "in", {"--max-memory", "64M"});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A hundred dropped chunks must still give one line, not one each.
        EXPECT_EQ(Lines(run.err).size(), 1U) << run.err;
        // The bound is 72 * 1024 = 73728 KiB above the idle run: the cap itself plus 8 MiB of
        // slack.
        if (kPeakMemoryIsMeaningful) {
            // The cap, and room beside wfhost's own code and libraries.
            EXPECT_LT(run.peakKiB, idle + (64 + 8) * 1024)
                << "KiB at the peak, " << idle << " KiB idle";
        }
    }
}

TEST(HostilePictures, TextIsKeptUpToItsBudgetAndInvalidTextIsDropped) {
    // Four of these make exactly 4 MiB, so with the few bytes of "Title" before them the fourth
    // passes the budget. "Late" is small but comes after it, and the two make up the count of 2
    // below.
    const Bytes megabyte(1 << 20, 'x');
    // Under a cap of 64M text is kept up to 4 MiB: the first three large
    // entries fit, the fourth and everything after it do not.
    const Bytes text = Text("Title", "kept") + Text("", "no keyword") +
                       Chunk("zTXt", Bytes("Broken\0\0", 8) + "not deflated") +
                       CompressedText("One", megabyte) + CompressedText("Two", megabyte) +
                       CompressedText("Three", megabyte) + CompressedText("Four", megabyte) +
                       Text("Late", "dropped too");
    const ScratchDir dir;
    const RunResult run = Resize(dir, SmallPng(text), "in.png", {"--max-memory", "64M"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string in = "wfhost resize: " + dir.path("in.png") + ": dropped ";
    // The notes are grouped by reason, not by place in the file: the chunk without a keyword comes
    // early but is reported second.
    EXPECT_EQ(Lines(run.err), (std::vector<std::string>{
                                  in + "2 text chunks beyond the 4.0 MiB of text kept",
                                  in + "1 text chunk with an empty or invalid keyword",
                                  in + "1 text chunk with corrupt data",
                              }));
    PictureMetadata back;
    const Image out = ReadPngFile(dir.path("out.png"), kCap, &back);
    EXPECT_EQ(out.width, 4);
    std::vector<std::string> keywords;
    for (const TextEntry &entry : back.text) {
        keywords.push_back(entry.keyword);
    }
    // Read back from the output, which shows that the kept entries survive the resize in their
    // order and the dropped ones are not written.
    EXPECT_EQ(keywords, (std::vector<std::string>{"Title", "One", "Two", "Three"}));
    EXPECT_EQ(back.text[1].text, megabyte);
}

TEST(HostilePictures, DensityStaysWithinWhatPngCanHold) {
    // PNG's numbers stop at 2^31 - 1: a density beyond it is dropped when
    // read, with a note, ...
    const ScratchDir dir;
    // One value beyond the limit and the limit itself, 2^31 - 1, which must still pass without a
    // note.
    for (const std::uint32_t x : {4294967294U, 2147483647U}) {
        SCOPED_TRACE(x);
        const RunResult run = Resize(dir, SmallPng(Density(x, 3780)), "in.png");
        ASSERT_EQ(run.status, 0) << run.err;
        PictureMetadata back;
        ReadPngFile(dir.path("out.png"), kCap, &back);
        if (x > 2147483647U) {
            EXPECT_EQ(back.density, std::nullopt);
            EXPECT_EQ(run.err, "wfhost resize: " + dir.path("in.png") +
                                   ": dropped a pixel density of 4294967294x3780, beyond the "
                                   "PNG limit of 2147483647\n");
        } else {
            EXPECT_EQ(back.density, (PixelDensity{x, 3780, PixelDensity::Unit::PerMetre}));
            EXPECT_EQ(run.err, "");
        }
    }
    // ... and one that another format's units bring beyond it is written
    // brought down to it, the pixels keeping their shape.
    struct Case {
        PixelDensity given;
        PixelDensity written;
    };
    const std::uint32_t limit = 2147483647U;
    // 4000000000 per centimetre is 4 * 10^11 per metre. Bringing x down to the limit halves it for
    // y, and 1073741823.5 rounds up to limit / 2 + 1. In the second case 10 shrinks to 5 in the
    // same way. 300 per inch is 300 / 0.0254, about 11811 per metre, and needs no limiting.
    const std::vector<Case> cases = {
        {{4000000000U, 2000000000U, PixelDensity::Unit::PerCentimetre},
         {limit, limit / 2 + 1, PixelDensity::Unit::PerMetre}},
        {{4294967295U, 10, PixelDensity::Unit::PerMetre}, {limit, 5, PixelDensity::Unit::PerMetre}},
        {{300, 600, PixelDensity::Unit::PerInch}, {11811, 23622, PixelDensity::Unit::PerMetre}},
    };
    // Takes the output of the last run above merely as pixels to encode; its own density is not
    // read.
    const Image picture = ReadPngFile(dir.path("out.png"), kCap);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.given.x) + "x" + std::to_string(c.given.y));
        PictureMetadata metadata;
        metadata.density = c.given;
        const std::vector<std::uint8_t> png = EncodePng(picture, metadata);
        PictureMetadata back;
        DecodePng(png.data(), png.size(), kCap, &back);
        EXPECT_EQ(back.density, c.written);
    }
}

// The repeated scan makes 11 scans in the first file and 1001 in the second, on either side of the
// limit of 500.
TEST(HostilePictures, TooManyScansAreRefusedQuickly) {
    const ScratchDir dir;
    const RunResult few = Resize(dir, RepeatedScans(10), "few.jpg");
    EXPECT_EQ(few.status, 0) << few.err;
    const RunResult many = Resize(dir, RepeatedScans(1000), "many.jpg");
    EXPECT_EQ(many.status, 1);
    EXPECT_NE(many.err.find("more than 500 scans"), std::string::npos) << many.err;
}

// Covers baseline and progressive files with both entropy coders. Losing just the end marker costs
// no pixels and earns a note, while losing coded data must be an error.
TEST(HostilePictures, AJpegMissingOnlyItsEndIsNotedAndOneCutShortIsRefused) {
    struct Case {
        const char *what;
        void (*setUp)(jpeg_compress_struct &);
    };
    const std::vector<Case> cases = {
        {"baseline", [](jpeg_compress_struct &) {}},
        {"progressive", [](jpeg_compress_struct &info) { jpeg_simple_progression(&info); }},
        {"arithmetic", [](jpeg_compress_struct &info) { info.arith_code = TRUE; }},
        {"progressive arithmetic",
         [](jpeg_compress_struct &info) {
             info.arith_code = TRUE;
             jpeg_simple_progression(&info);
         }},
    };
    const ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes whole = FlatJpeg(c.setUp);
        // Makes sure that the two bytes removed next are the end marker and not picture data.
        ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
        const RunResult endless = Resize(dir, whole.substr(0, whole.size() - 2), "endless.jpg");
        EXPECT_EQ(endless.status, 0) << endless.err;
        EXPECT_EQ(endless.err, "wfhost resize: " + dir.path("endless.jpg") +
                                   ": the JPEG data ends without its end marker (EOI)\n");
        // The cut lies halfway between the first scan and the end, so the headers stay whole and
        // only coded data is lost. With the first scan at 200 in a file of 1000 bytes, 600 are
        // kept.
        const std::size_t firstScan = Scans(whole).at(0).first;
        const std::size_t half = firstScan + (whole.size() - firstScan) / 2;
        const RunResult cut = Resize(dir, whole.substr(0, half), "cut.jpg");
        EXPECT_EQ(cut.status, 1);
        EXPECT_NE(cut.err.find("the JPEG data is truncated"), std::string::npos) << cut.err;
    }
}

} // namespace
} // namespace wfhost::test
