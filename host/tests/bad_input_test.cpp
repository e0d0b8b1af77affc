// Every kind of bad input gives one line on stderr, a nonzero exit, and no
// output file (an existing one is left untouched).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "png_io.h"
#include "support/expected_catalogue.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Runs wfhost with a table of unusable command lines and checks the exit status, stderr and the
// scratch directory's listing after each one. The rows hold placeholders because the directory is
// only made after the table; Expand turns them into real paths just before a run. The fixtures are
// written first and the directory is then listed once, and that listing is what each run is
// compared with. A second test covers an output that already exists, a case no row of the table
// sets up.
struct BadCase {
    const char *what;
    std::vector<std::string> args; // "IN", "OUT", "DIR/" are replaced by paths
    // Looked for as a substring, so a row needs just the telling part; an empty message would
    // match whatever was printed.
    std::string message;           // expected part of the one stderr line
};

// "OUT" must be the whole argument, while "DIR/" is a prefix: "DIR/cut.png" becomes
// dir.path("cut.png"). Everything else passes unchanged, so options, kernel names and the paths
// from NoEntryPluginPath() reach wfhost as written.
std::string Expand(const ScratchDir &dir, const std::string &arg) {
    if (arg == "OUT") {
        return dir.path("out.png");
    }
    if (arg.rfind("DIR/", 0) == 0) {
        return dir.path(arg.substr(4));
    }
    return arg;
}

// Binary mode keeps the bytes as given. The temporary stream closes at the end of the statement,
// so the file is complete before the next line reads or lists it.
void Write(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(BadInput, OneLineNonzeroExitAndNoOutputFile) {
    const std::string good = "DIR/good.png";
    // The size rows rest on good.png being 8x6 with three 8-bit channels. Scale 0.001 makes its
    // width 0.008, hence 0 pixels; scale 200 gives 1600x1200x3 = 5,760,000 bytes, over 2 MiB. The
    // 4000x4000 JPEG is 45.8 MiB of pixels, under its 64 MiB cap until the coefficients are added;
    // the 3000x3000 WebP is 25.7 MiB, under 32 MiB until its 34.3 MiB ARGB picture counts.
    const std::vector<BadCase> cases = {
        {"missing plug-in",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "4", "--plugin", "DIR/none.so"},
         "does not exist"},
        {"file that is not a plug-in",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "4", "--plugin", "DIR/words.txt"},
         "cannot load plug-in"},
        {"library without the export",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "4", "--plugin", NoEntryPluginPath()},
         "has no GetWindowFuncPluginInfo export"},
        {"unknown kernel",
         {"resize", good, "OUT", "-k", "Nearest", "-W", "4"},
         "unknown kernel 'Nearest'; choose one of: " + wftest::ExpectedNames()},
        {"parameter above range",
         {"resize", good, "OUT", "-k", "Lanczos:9", "-W", "4"},
         "outside its range 1..8"},
        {"parameter below range",
         {"resize", good, "OUT", "-k", "Bicubic:-5", "-W", "4"},
         "outside its range -4..8"},
        {"parameter for a kernel without one",
         {"resize", good, "OUT", "-k", "Spline16:2", "-W", "4"},
         "takes no parameter"},
        {"missing PNG",
         {"resize", "DIR/none.png", "OUT", "-k", "Lanczos", "-W", "4"},
         "No such file or directory"},
        {"not a picture",
         {"resize", "DIR/words.txt", "OUT", "-k", "Lanczos", "-W", "4"},
         "not a picture file wfhost reads (PNG, JPEG"},
        {"empty input",
         {"resize", "DIR/empty.png", "OUT", "-k", "Lanczos", "-W", "4"},
         "the file is empty"},
        {"input that is a folder",
         {"resize", "DIR/", "OUT", "-k", "Lanczos", "-W", "4"},
         "it is a directory"},
        {"truncated JPEG",
         {"resize", "DIR/cut.jpg", "OUT", "-k", "Lanczos", "-W", "4"},
         "the JPEG data is truncated"},
        {"output of a kind it cannot write",
         {"resize", good, "DIR/out.gif", "-k", "Lanczos", "-W", "4"},
         "cannot write '.gif' files: name the output .png, .jpg"},
        {"unknown format",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "4", "--format", "gif"},
         "--format must be png, jpeg"},
        {"format against the name",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "4", "--format", "jpeg"},
         "--format jpeg does not match the name"},
        {"quality out of range",
         {"resize", good, "DIR/out.jpg", "-k", "Lanczos", "-W", "4", "--quality", "101"},
         "--quality must be between 1 and 100"},
        {"JPEG wider than it can hold",
         {"resize", good, "DIR/out.jpg", "-k", "Lanczos", "-W", "70000", "-H", "1"},
         "at most 65535 pixels a side"},
        {"compression out of range",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "4", "--compression", "10"},
         "--compression must be between 0 and 9"},
        {"truncated PNG",
         {"resize", "DIR/cut.png", "OUT", "-k", "Lanczos", "-W", "4"},
         "the PNG data is truncated"},
        {"corrupt PNG",
         {"resize", "DIR/flipped.png", "OUT", "-k", "Lanczos", "-W", "4"},
         "corrupt PNG data"},
        {"zero width", {"resize", good, "OUT", "-k", "Lanczos", "-W", "0"}, "between 1 and"},
        {"negative height", {"resize", good, "OUT", "-k", "Lanczos", "-H", "-3"}, "between 1 and"},
        {"absurd width",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "99999999"},
         "between 1 and 1000000"},
        {"zero scale", {"resize", good, "OUT", "-k", "Lanczos", "--scale", "0"}, "greater than 0"},
        {"scale to nothing",
         {"resize", good, "OUT", "-k", "Lanczos", "--scale", "0.001"},
         "0 pixels"},
        {"output over the default cap",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "900000", "-H", "900000"},
         "memory cap of 1024.0 MiB"},
        {"output over a set cap",
         {"resize", good, "OUT", "-k", "Lanczos", "--scale", "200", "--max-memory", "2M"},
         "memory cap of 2.0 MiB"},
        // What an encoder holds to the end counts too: a JPEG's
        // coefficients (twice the result at full chroma), a lossless
        // WebP's ARGB picture.
        {"a JPEG encoder's coefficients over a set cap",
         {"resize", good, "DIR/big.jpg", "-k", "Lanczos", "-W", "4000", "-H", "4000",
          "--max-memory", "64M"},
         "memory cap of 64.0 MiB"},
        {"a lossless WebP encoder's picture over a set cap",
         {"resize", good, "DIR/big.webp", "-k", "Lanczos", "-W", "3000", "-H", "3000", "--lossless",
          "--max-memory", "32M"},
         "memory cap of 32.0 MiB"},
        {"a cap of one byte",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "4", "--max-memory", "1"},
         "memory cap of 1 byte (raise it"},
        {"decoded picture over a set cap",
         {"resize", "DIR/big.png", "OUT", "-k", "Lanczos", "-W", "4", "--max-memory", "100K"},
         "memory cap of 100.0 KiB"},
        {"no size", {"resize", good, "OUT", "-k", "Lanczos"}, "--width, --height or --scale"},
        {"unknown option",
         {"resize", good, "OUT", "-k", "Lanczos", "-W", "4", "--fast"},
         "unknown option '--fast'"},
        {"output directory missing",
         {"resize", good, "DIR/no/such/out.png", "-k", "Lanczos", "-W", "4"},
         "cannot create"},
        {"plot of an unknown kernel", {"plot", "Sinc", "-o", "OUT"}, "unknown kernel 'Sinc'"},
        {"weights beyond range",
         {"weights", "Gaussian:25", "--scale", "2"},
         "outside its range 1..24"},
        {"demo with an unusable entry",
         {"demo", "DIR/demo", "--plugin", BrokenPluginPath()},
         "outside its range 5..8"},
        {"sample with a zero step", {"sample", "Lanczos", "--step", "0"}, "greater than 0"},
    };

    const ScratchDir dir;
    // The largest sample is 7 * 30 + 5 * 5 + 2 = 237, so the pattern fits 8 bits.
    const Image small = MakeImage(
        8, 6, 3, 8, [](int x, int y, int c) { return static_cast<unsigned>(x * 30 + y * 5 + c); });
    WritePngFile(dir.path("good.png"), small);
    const std::vector<std::uint8_t> bytes = EncodePng(MakeImage(
        64, 64, 3, 8, [](int x, int y, int c) { return static_cast<unsigned>(x ^ y ^ c); }));
    const std::string png(bytes.begin(), bytes.end());
    // The first half keeps the PNG signature, so the file is still recognised as PNG and fails for
    // ending early.
    Write(dir.path("cut.png"), png.substr(0, png.size() / 2));
    std::string corrupt = png;
    // XOR with a nonzero value is sure to change the byte, and the length stays the same, so this
    // is damage and not truncation.
    corrupt[png.size() / 2] = static_cast<char>(corrupt[png.size() / 2] ^ 0x55);
    Write(dir.path("flipped.png"), corrupt);
    Write(dir.path("words.txt"), "this is not a picture\n");
    Write(dir.path("empty.png"), "");
    WriteJpegFile(dir.path("whole.jpg"), MakeImage(64, 64, 3, 8, [](int x, int y, int c) {
                      return static_cast<unsigned>(x * y + c);
                  }));
    const std::string jpeg = ReadFile(dir.path("whole.jpg"));
    Write(dir.path("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    // Decodes to 200 * 200 * 4 = 160,000 bytes, over the 100 KiB (102,400 bytes) of its row. Every
    // sample is equal, so the file itself compresses to far less.
    WritePngFile(dir.path("big.png"), MakeImage(200, 200, 4, 8, [](int, int, int) { return 7U; }));
    // Must follow the last fixture and precede the first run, or the fixtures themselves would
    // count as files left behind.
    const std::set<std::string> before = dir.entries();

    for (const BadCase &bad : cases) {
        SCOPED_TRACE(bad.what);
        std::vector<std::string> args;
        for (const std::string &arg : bad.args) {
            args.push_back(Expand(dir, arg));
        }
        const RunResult run = RunWfhost(args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
        // With empty stderr, find() gives npos and size() - 1 wraps to the same value, so the
        // one-line check below would pass without this one.
        ASSERT_FALSE(run.err.empty());
        // The first newline being the last character means exactly one line, properly ended.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        // The rows share one directory, so a file left by one row also fails the rows after it.
        EXPECT_EQ(dir.entries(), before) << "left a file behind";
    }
}

// The input exists but cannot be decoded, so the run fails with a valid output name in hand. The
// old bytes must survive, and the listing must show no temporary file beside them.
TEST(BadInput, FailedResizeLeavesExistingOutputUntouched) {
    const ScratchDir dir;
    Write(dir.path("out.png"), "previous contents");
    Write(dir.path("in.png"), "not a png");
    const RunResult run =
        RunWfhost({"resize", dir.path("in.png"), dir.path("out.png"), "-k", "Lanczos", "-W", "4"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(ReadFile(dir.path("out.png")), "previous contents");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.png", "out.png"}));
}

} // namespace
} // namespace wfhost::test
