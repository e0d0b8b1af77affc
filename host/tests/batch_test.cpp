// `wfhost resize` as people call it: sizes as they write them, the default
// kernel, many files into a folder at once, the progress line on a terminal,
// --quiet and --version.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "output_file.h"
#include "picture_file.h"
#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Runs the wfhost program as a whole and judges it by its exit status, its two output streams and
// the files it leaves, which are read back with the project's own readers under the 1 GiB limit
// kCap. Small generated pictures serve as input, and each test works in its own scratch directory.
// Batch reports are sorted before they are compared, since their order is not part of what is
// tested. The progress tests use a pseudo-terminal for stderr and FIFOs to hold wfhost at a known
// point, so they wait for events and do not depend on how fast the machine is.
constexpr std::uint64_t kCap = 1ULL << 30;

// The same size gives the same pixels, which lets tests compare output files byte by byte. The
// remainder keeps samples within 8 bits: at 40x30 the largest sum is 39 * 11 + 29 * 7 + 2 * 50 =
// 732, stored as 220.
Image Picture(int width, int height) {
    return MakeImage(width, height, 3, 8, [](int x, int y, int c) {
        return static_cast<unsigned>(x * 11 + y * 7 + c * 50) % 256;
    });
}

TEST(ResizeSizes, AsUsersWriteThem) {
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), Picture(40, 30));
    // Expected sizes for a 40x30 input. A box keeps the proportions and takes the smaller factor:
    // 20x20 allows 0.5 and 0.67, so the result is 20x15. "x10" gives a width of 40 * 10 / 30 =
    // 13.3, rounded to 13. The "!" drops the proportions, and --no-enlarge leaves the picture at
    // its own size when the request is larger.
    const std::pair<std::vector<std::string>, std::pair<int, int>> cases[] = {
        {{"--size", "50%"}, {20, 15}},    {{"--size", "20x20"}, {20, 15}},
        {{"--size", "x10"}, {13, 10}},    {{"--size", "16x"}, {16, 12}},
        {{"--size", "20x20!"}, {20, 20}}, {{"--size", "80x80", "--no-enlarge"}, {40, 30}},
        {{"--size", "80x80"}, {80, 60}},  {{"--scale", "3", "--no-enlarge"}, {40, 30}},
        {{"-W", "20"}, {20, 15}},         {{"-W", "7", "-H", "9"}, {7, 9}},
    };
    for (const auto &[options, size] : cases) {
        std::vector<std::string> args = {"resize", dir.path("in.png"), dir.path("out.png")};
        args.insert(args.end(), options.begin(), options.end());
        // Reads options[1], so each row needs at least two arguments.
        SCOPED_TRACE(options.front() + " " + options[1]);
        const RunResult run = RunWfhost(args);
        // Stops here on failure, because out.png may still hold the previous row's picture and
        // would be measured in its place.
        ASSERT_EQ(run.status, 0) << run.err;
        const Image out = ReadPngFile(dir.path("out.png"), kCap);
        EXPECT_EQ(std::pair(out.width, out.height), size);
    }
    const RunResult mixed =
        RunWfhost({"resize", dir.path("in.png"), dir.path("out.png"), "--size", "50%", "-W", "9"});
    // Status 2 marks a command line refused as such; failures while working on a file give 1 in
    // the tests below.
    EXPECT_EQ(mixed.status, 2);
    EXPECT_NE(mixed.err.find("--size cannot be combined"), std::string::npos) << mixed.err;
}

TEST(ResizeDefaults, LanczosThreeUnlessTold) {
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), Picture(40, 30));
    ASSERT_EQ(
        RunWfhost({"resize", dir.path("in.png"), dir.path("default.png"), "--scale", "0.7"}).status,
        0);
    ASSERT_EQ(RunWfhost({"resize", dir.path("in.png"), dir.path("named.png"), "--scale", "0.7",
                         "-k", "Lanczos:3"})
                  .status,
              0);
    ASSERT_EQ(RunWfhost({"resize", dir.path("in.png"), dir.path("other.png"), "--scale", "0.7",
                         "-k", "Bilinear"})
                  .status,
              0);
    EXPECT_EQ(ReadFile(dir.path("default.png")), ReadFile(dir.path("named.png")));
    // Shows that the kernel does change the bytes at this scale; without it the equality above
    // would prove little.
    EXPECT_NE(ReadFile(dir.path("default.png")), ReadFile(dir.path("other.png")));
    EXPECT_NE(RunWfhost({"resize", "--help"}).out.find("(default Lanczos:3)"), std::string::npos);

    const RunResult version = RunWfhost({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 matches only at the start, so this is a prefix test that any 1.x
    // version passes.
    EXPECT_EQ(version.out.rfind("wfhost 1.", 0), 0U) << version.out;
    EXPECT_NE(version.out.find("libjpeg-turbo"), std::string::npos) << version.out;
}

TEST(Quiet, DemoSaysNothingButWritesEverything) {
    const ScratchDir dir;
    const RunResult loud = RunWfhost({"demo", dir.path("loud")});
    ASSERT_EQ(loud.status, 0) << loud.err;
    const RunResult quiet = RunWfhost({"demo", dir.path("quiet"), "--quiet"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(dir.entries("quiet"), dir.entries("loud"));
    // The loud run must really print something, or the empty output of the quiet one would mean
    // nothing.
    EXPECT_NE(loud.out.find("open in a browser: "), std::string::npos);
}

TEST(ResizeBatch, EveryFileIntoTheFolderAndFailuresReported) {
    const ScratchDir dir;
    std::filesystem::create_directory(dir.path("in"));
    WritePngFile(dir.path("in/a.png"), Picture(40, 30));
    WriteJpegFile(dir.path("in/b.jpg"), Picture(30, 40));
    WritePngFile(dir.path("in/c.png"), Picture(8, 8));
    WriteTextFile(dir.path("in/words.png"), "not a picture");
    // The two bad inputs stand between good ones, so the batch has to carry on after a failure to
    // reach b.jpg and c.png.
    const std::vector<std::string> inputs = {dir.path("in/a.png"), dir.path("in/words.png"),
                                             dir.path("in/b.jpg"), dir.path("in/missing.png"),
                                             dir.path("in/c.png")};
    std::vector<std::string> args = {"resize"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    // Neither "out" nor "new" exists yet, so wfhost has to create both levels.
    args.insert(args.end(), {"--size", "20x20", "-o", dir.path("out/new")});
    const RunResult run = RunWfhost(args);
    // One failed file is enough for status 1, although the other three are written.
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> written = Lines(run.out);
    // Files may finish in any order when threads share the batch, so the lines are sorted before
    // comparing. The sizes follow the 20x20 box: 40x30 is halved, 30x40 is halved to 15x20, and
    // 8x8 grows by 2.5.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{
                           "wrote " + dir.path("out/new/a.png") + " (20x15 from 40x30)",
                           "wrote " + dir.path("out/new/b.jpg") + " (15x20 from 30x40)",
                           "wrote " + dir.path("out/new/c.png") + " (20x20 from 8x8)",
                       }));
    std::vector<std::string> errors = Lines(run.err);
    std::sort(errors.begin(), errors.end());
    // Must stop the test on a mismatch, since the lines below index three elements. After sorting,
    // the summary comes first because its digit precedes the letters that start the other
    // messages.
    ASSERT_EQ(errors.size(), 3U) << run.err;
    EXPECT_EQ(errors[0], "wfhost resize: 2 of 5 files failed");
    EXPECT_NE(errors[1].find("missing.png': No such file"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("words.png': not a picture file wfhost reads"), std::string::npos)
        << errors[2];
    EXPECT_EQ(dir.entries("out/new"), (std::set<std::string>{"a.png", "b.jpg", "c.png"}));
    EXPECT_EQ(ReadPicture(dir.path("out/new/b.jpg"), kCap).format, FileFormat::Jpeg);

    // The same as one file at a time, with the threads split over files.
    ASSERT_EQ(RunWfhost({"resize", inputs[0], dir.path("single.png"), "--size", "20x20"}).status,
              0);
    EXPECT_EQ(ReadFile(dir.path("single.png")), ReadFile(dir.path("out/new/a.png")));

    // --format sets the extension; --quiet keeps the report to itself.
    const RunResult quiet = RunWfhost({"resize", inputs[0], inputs[2], "--scale", "0.5", "--format",
                                       "jpeg", "-o", dir.path("jpegs"), "--quiet"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(dir.entries("jpegs"), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

// Each output of a batch is in the format its name says, whatever its
// input's name claimed: a JPEG named .png comes out as PNG. A name without
// an extension keeps the input's format; a name wfhost cannot write in its
// own format (PNG data named .gif) fails alone and writes nothing.
TEST(ResizeBatch, EachOutputInTheFormatItsNameSays) {
    const ScratchDir dir;
    // The writer called decides the format of the data, not the file name, which is how the names
    // and contents are made to disagree.
    WriteJpegFile(dir.path("mislabelled.png"), Picture(20, 10));
    WritePngFile(dir.path("mislabelled.jpeg"), Picture(20, 10));
    WriteJpegFile(dir.path("bare"), Picture(20, 10));
    WritePngFile(dir.path("scan.tif"), Picture(20, 10));
    WritePngFile(dir.path("scan.gif"), Picture(20, 10));
    const RunResult run = RunWfhost(
        {"resize", dir.path("mislabelled.png"), dir.path("mislabelled.jpeg"), dir.path("bare"),
         dir.path("scan.tif"), dir.path("scan.gif"), "--scale", "0.5", "-o", dir.path("out")});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> errors = Lines(run.err);
    // Here the summary comes last: the path starts with '/', which sorts before the '1' of "1 of
    // 5".
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors,
              (std::vector<std::string>{"wfhost resize: " + dir.path("scan.gif") +
                                            ": cannot write '.gif' files: name the output " +
                                            FormatExtensions() + ", or choose with --format",
                                        "wfhost resize: 1 of 5 files failed"}));
    EXPECT_EQ(dir.entries("out"),
              (std::set<std::string>{"bare", "mislabelled.jpeg", "mislabelled.png", "scan.tif"}));
    const std::pair<const char *, FileFormat> expected[] = {
        {"out/mislabelled.png", FileFormat::Png},
        {"out/mislabelled.jpeg", FileFormat::Jpeg},
        {"out/bare", FileFormat::Jpeg},
        {"out/scan.tif", FileFormat::Tiff}};
    for (const auto &[name, format] : expected) {
        SCOPED_TRACE(name);
        // The qualifier is needed because the helper function Picture in this namespace hides the
        // type of the same name.
        const wfhost::Picture out = ReadPicture(dir.path(name), kCap);
        EXPECT_EQ(out.format, format);
        EXPECT_EQ(std::pair(out.image.width, out.image.height), std::pair(10, 5));
    }
}

TEST(ResizeBatch, RefusesBeforeWritingAnything) {
    const ScratchDir dir;
    std::filesystem::create_directories(dir.path("one"));
    std::filesystem::create_directories(dir.path("two"));
    WritePngFile(dir.path("one/x.png"), Picture(8, 8));
    WritePngFile(dir.path("two/x.png"), Picture(8, 8));
    WritePngFile(dir.path("one/y.png"), Picture(8, 8));
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"two inputs onto one output",
         {dir.path("one/x.png"), dir.path("two/x.png"), "-o", dir.path("out")},
         "two inputs would both be written to"},
        {"an output over its own input",
         {dir.path("one/x.png"), dir.path("one/y.png"), "-o", dir.path("one")},
         "would replace its own input"},
        {"standard input among several",
         {"-", dir.path("one/y.png"), "-o", dir.path("out")},
         "standard input ('-') cannot be one of several inputs"},
    };
    // Taken before the runs because the second case aims an output at this very file; equal bytes
    // afterwards show it was not replaced.
    const std::string before = ReadFile(dir.path("one/x.png"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"resize", "--scale", "0.5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunWfhost(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // "out" must be missing too: the refusal has to come before the output folder is created.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"one", "two"}));
        EXPECT_EQ(dir.entries("one"), (std::set<std::string>{"x.png", "y.png"}));
        EXPECT_EQ(ReadFile(dir.path("one/x.png")), before);
    }
    // A batch in which every file fails leaves no folder behind.
    const RunResult failed = RunWfhost({"resize", dir.path("none1.png"), dir.path("none2.png"),
                                        "--scale", "0.5", "-o", dir.path("made/here")});
    EXPECT_EQ(failed.status, 1);
    // Neither "made" nor "made/here" may remain, so the parent folder counts as well.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"one", "two"}));
    // One input and -o naming a file that is not a folder: that file.
    ASSERT_EQ(
        RunWfhost({"resize", dir.path("one/x.png"), "-o", dir.path("one/z.jpg"), "--scale", "0.5"})
            .status,
        0);
    EXPECT_EQ(ReadPicture(dir.path("one/z.jpg"), kCap).format, FileFormat::Jpeg);
}

// wfhost with its standard error on a terminal, the far end of which this
// test reads.
class OnTerminal {
public:
    // The far end can be opened only after grantpt and unlockpt, so they come before its name is
    // handed out. O_NOCTTY keeps the terminal from becoming this process's controlling one.
    // ptsname returns a static buffer, which is copied into terminal_ at once.
    OnTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        terminal_ = ptsname(master_);
    }
    ~OnTerminal() { close(master_); }
    // A copy would close the same descriptor a second time.
    OnTerminal(const OnTerminal &) = delete;
    OnTerminal &operator=(const OnTerminal &) = delete;

    int start(const std::vector<std::string> &args) { return StartWfhost(args, terminal_); }
    // What has arrived so far, waiting up to `wait` for more.
    const std::string &read(std::chrono::milliseconds wait) {
        pollfd watch{master_, POLLIN, 0};
        // The first poll waits up to the given time; after data has arrived the wait drops to
        // zero, so the loop takes what is ready and returns.
        while (poll(&watch, 1, static_cast<int>(wait.count())) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            // Once the far end is closed, poll keeps reporting the hang-up while read gives an
            // error or 0. Without this break the loop would spin forever.
            if (got <= 0) {
                break;
            }
            seen_.append(buffer, static_cast<std::size_t>(got));
            wait = std::chrono::milliseconds(0);
        }
        return seen_;
    }

private:
    int master_ = -1;
    std::string terminal_;
    // Grows over the life of the object and is never reset, so each check sees everything shown so
    // far, including lines since overwritten on screen.
    std::string seen_;
};

TEST(ResizeProgress, OnATerminalOnlyOnceTheWorkTakesAWhile) {
    const ScratchDir dir;
    WritePngFile(dir.path("a.png"), Picture(16, 16));
    WritePngFile(dir.path("c.png"), Picture(16, 16));
    // The second input is a FIFO that this test fills only once the progress
    // line has shown the first file done: the batch is then sure to have
    // taken more than a second.
    const std::string fifo = dir.path("b.png");
    // Opening a FIFO for reading blocks until a writer opens it, which holds wfhost at the second
    // of its three files.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::vector<std::uint8_t> png = EncodePng(Picture(16, 16));

    OnTerminal terminal;
    // With -j 1 the files are meant to go one at a time, so a.png is finished while b.png blocks
    // and the count stands at 1/3.
    const int pid = terminal.start({"resize", dir.path("a.png"), fifo, dir.path("c.png"), "--scale",
                                    "0.5", "-j", "1", "-o", dir.path("out")});
    // Bounds the wait, so a progress line that never comes fails the test and does not hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (terminal.read(std::chrono::milliseconds(100)).find("resize: 1/3 files") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_NE(terminal.read({}).find("\rresize: 1/3 files"), std::string::npos)
        << terminal.read({});
    int status = 0;
    // With WNOHANG a return of 0 means the child is still running. This must hold before the FIFO
    // is opened for writing, as that open would block for good if no reader were left.
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "wfhost ended early: " << terminal.read({});
    {
        const int writer = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        // A 16x16 picture is 768 bytes of samples, so its PNG fits the pipe's buffer and a single
        // write takes it whole. Closing afterwards gives the reader its end of file.
        ASSERT_EQ(write(writer, png.data(), png.size()), static_cast<ssize_t>(png.size()));
        close(writer);
    }
    EXPECT_EQ(WaitForWfhost(pid), 0);
    const std::string shown = terminal.read(std::chrono::milliseconds(100));
    // Guards the substr below, whose start would wrap round for fewer than four characters.
    ASSERT_GE(shown.size(), 4U);
    // A carriage return followed by the escape sequence that erases to the end of the line, four
    // characters in all.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << "the line was not erased";
    EXPECT_EQ(dir.entries("out"), (std::set<std::string>{"a.png", "b.png", "c.png"}));

    // One picture shows its rows: here the output is a FIFO that this test
    // opens only once the line is there.
    {
        const std::string out = dir.path("pipe");
        ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
        OnTerminal single;
        // Opening a FIFO for writing blocks until a reader appears, so wfhost cannot finish before
        // this test opens the other end.
        const int one = single.start({"resize", dir.path("a.png"), out, "--scale", "0.5"});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (single.read(std::chrono::milliseconds(100)).find("rows") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
        }
        // The total of 16 matches the input's height; the output at scale 0.5 has 8 rows.
        EXPECT_NE(single.read({}).find("\rresize: 0/16 rows"), std::string::npos)
            << single.read({});
        ASSERT_EQ(waitpid(one, &status, WNOHANG), 0) << "wfhost ended early: " << single.read({});
        const int reader = open(out.c_str(), O_RDONLY);
        std::string written;
        char buffer[4096];
        // Reads until wfhost closes its end. This comes before the wait for its exit, since a full
        // pipe would leave both sides waiting on each other.
        for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
            written.append(buffer, static_cast<std::size_t>(got));
        }
        close(reader);
        EXPECT_EQ(WaitForWfhost(one), 0);
        // The bytes that came through the FIFO start with the PNG signature: the name "pipe" has
        // no extension, so the input's format is kept.
        EXPECT_EQ(written.rfind("\x89PNG", 0), 0U);
        const std::string end = single.read(std::chrono::milliseconds(100));
        ASSERT_GE(end.size(), 4U);
        EXPECT_EQ(end.substr(end.size() - 4), "\r\x1b[K") << "the line was not erased";
    }

    // A quick batch on a terminal shows nothing, and --quiet never does.
    for (const bool quiet : {false, true}) {
        OnTerminal quick;
        // Both passes write to the same folder, so the quiet one replaces the files of the first.
        std::vector<std::string> args = {
            "resize", dir.path("a.png"), dir.path("c.png"), "--scale", "0.5",
            "-o",     dir.path("quick")};
        if (quiet) {
            args.push_back("--quiet");
        }
        const int again = quick.start(args);
        EXPECT_EQ(WaitForWfhost(again), 0);
        EXPECT_EQ(quick.read(std::chrono::milliseconds(100)), "");
    }
}

} // namespace
} // namespace wfhost::test
