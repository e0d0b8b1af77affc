/*
 * Gives the tests their picture bytes, metadata samples and child processes. Encoding goes through
 * a file in a scratch folder that is removed with its object, while decoding works straight from
 * memory. RunProgram forks and runs a program under a measuring program, which leaves the raw wait
 * status and the peak memory in a report; these are returned with the captured output. StartWfhost
 * skips the measuring and does not wait for the end, so its process id has to be handed to
 * WaitForWfhost.
 */
#include "wfhost_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <lcms2.h>

#include "error.h"
#include "output_file.h"
#include "photo_metadata.h"
#include "picture_file.h"
#include "svg_render.h"

namespace wfhost::test {
namespace {

// The tests link the code of the modules in (HEIF, drawing, exiv2): the
// modules bind to the functions that wfhost exports, which a test program
// does not.
[[maybe_unused]] const bool kCodeLinked = [] {
    // Runs while the globals are set up, before main and so before a test body can call into the
    // modules. Globals of other sources cannot count on it, as the order between sources is not
    // fixed.
    LinkHeif(LinkedHeif());
    LinkSvgRender(LinkedSvgRender());
    LinkPhotoMetadata(LinkedPhotoMetadata());
    return true;
}();

// One number for both endings, as shells do it: exit code 3 gives 3, and death by signal 9 gives
// 128 + 9 = 137.
int StatusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
}

} // namespace

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wfhost-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the six X's, so it needs the string's own buffer, and
    // `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    root_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error code the removal reports a failure instead of throwing, and an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// Lists the names directly in the folder without descending; a folder that does not exist makes
// the iterator throw.
std::set<std::string> ScratchDir::entries(const std::string &folder) const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(root_ / folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::vector<std::uint8_t> EncodedBytes(const Image &image, const PictureMetadata &metadata,
                                       const EncodeSettings &settings) {
    const ScratchDir dir;
    OutputFile file(dir.path("out"));
    WritePicture(file, image, metadata, settings);
    // The commit has to come before the read. The bytes are copied out before the scratch folder
    // goes.
    file.commit();
    const std::string bytes = ReadFile(dir.path("out"));
    return {bytes.begin(), bytes.end()};
}

Picture DecodedBytes(const std::vector<std::uint8_t> &bytes, std::uint64_t memoryCap) {
    return DecodePicture(bytes.data(), bytes.size(), memoryCap);
}

void WriteJpegFile(const std::string &path, const Image &image, const PictureMetadata &metadata,
                   int quality) {
    OutputFile file(path);
    WritePicture(file, image, metadata, {FileFormat::Jpeg, quality});
    file.commit();
}

// Builds a profile with one tag, a red curve of 64 points. The curve starts at 148 and the whole
// is 148 + 12 + 2 * 64 = 288 bytes. The sizes and offsets written below come from these constants,
// so a changed entry count carries through.
std::vector<std::uint8_t> IccProfileBytes() {
    constexpr std::uint32_t kCurveEntries = 64;
    constexpr std::uint32_t kCurveAt = 132 + 4 + 12;
    constexpr std::uint32_t kLength = kCurveAt + 12 + 2 * kCurveEntries;
    std::vector<std::uint8_t> p(kLength, 0);
    const auto put = [&](std::size_t at, const char *four) { std::memcpy(&p[at], four, 4); };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        // ICC numbers are big-endian: 288 = 0x120 is stored as 00 00 01 20.
        for (int i = 0; i < 4; ++i) {
            p[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        }
    };
    put32(0, kLength);
    put32(8, 0x02100000);
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    // The D50 illuminant that every profile's connection space uses.
    put32(68, 0x0000F6D6);
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 1);
    // A tag entry is its name, the data's offset from the start of the profile and its length,
    // here 288 - 148 = 140.
    put(132, "rTRC");
    put32(136, kCurveAt);
    put32(140, kLength - kCurveAt);
    put(kCurveAt, "curv");
    put32(kCurveAt + 8, kCurveEntries);
    for (std::uint32_t i = 0; i < kCurveEntries; ++i) {
        // Entry 0 gives 0 and entry 63 gives 65535. The half added below rounds to nearest, and
        // the top, 65535.5, is cut back to a value that fits 16 bits.
        const double level = std::pow(i / (kCurveEntries - 1.0), 2.2) * 65535.0;
        const auto value = static_cast<std::uint32_t>(level + 0.5);
        p[kCurveAt + 12 + 2 * i] = static_cast<std::uint8_t>(value >> 8);
        p[kCurveAt + 13 + 2 * i] = static_cast<std::uint8_t>(value);
    }
    return p;
}

namespace {

// TIFF counts the closing zero as part of a text, so N becomes {78, 0}.
std::vector<std::uint32_t> Text(const std::string &text) {
    std::vector<std::uint32_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

} // namespace

std::vector<std::uint8_t> ExifBlock(bool bigEndian) {
    TiffStructure exif(bigEndian);
    // The first directory's pointers are its last two entries, each value
    // in place.
    const std::vector<std::size_t> slots = exif.directory({
        {0x010F, 2, Text("Test Camera Co")},
        {0x0110, 2, Text("Model 7")},
        {0x8298, 2, Text("(c) Someone")},
        {0x8769, 4, {0}},
        {0x8825, 4, {0}},
    });
    // The next directory is appended at the current end, so the size is its offset and must be
    // taken before the directory is added.
    exif.patch(slots[slots.size() - 2], static_cast<std::uint32_t>(exif.size()));
    exif.directory({
        {0x829A, 5, {1, 250}},                    // ExposureTime
        {0x8827, 3, {200}},                       // ISO
        {0x9003, 2, Text("2024:05:06 07:08:09")}, // DateTimeOriginal
    });
    exif.patch(slots.back(), static_cast<std::uint32_t>(exif.size()));
    // The latitude is three fractions, for degrees, minutes and seconds: 51 + 30 / 60 + 15 / 3600
    // = 51.50417.
    exif.directory({
        {0x0001, 2, Text("N")},             // GPSLatitudeRef
        {0x0002, 5, {51, 1, 30, 1, 15, 1}}, // GPSLatitude
    });
    return exif.take();
}

// ExiftoolFields asks for the rating, so a change to it here also changes what that function
// returns for pictures carrying this packet.
std::string XmpPacket() {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmp:Rating=\"4\" xmp:CreatorTool=\"wfhost tests\"/></rdf:RDF></x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

std::vector<std::uint8_t> GammaProfile(double gamma) {
    // These are the white and primaries of sRGB, so two profiles made here differ only in their
    // curve.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
    // One curve serves all three channels. The profile keeps copies, so the curve is freed once,
    // as soon as the profile is made; freeing each of the three pointers would free it repeatedly.
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // Without a buffer the call only reports the size needed; the second call fills the vector.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // The same bytes from every call: the header's creation time (12 bytes
    // at 24) set to a fixed 2024-01-01.
    const std::uint8_t date[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(date), std::end(date), bytes.begin() + 24);
    return bytes;
}

// A failed run returns a text of its own instead of throwing, so the cause shows up in the
// caller's failed comparison.
std::string ExiftoolFields(const std::string &path) {
    const RunResult run = RunProgram(
        "exiftool", {"-n", "-s", "-s", "-Make", "-Model", "-Copyright", "-ExposureTime", "-ISO",
                     "-DateTimeOriginal", "-GPSLatitude", "-GPSLatitudeRef", "-Rating", path});
    return run.status == 0 ? run.out : "exiftool failed: " + run.err;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// A newline at the end adds no empty line, but empty lines in between are kept.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

namespace {

// This process's environment and then `added` ("NAME=VALUE"), for exec;
// `added` must outlive it.
std::vector<char *> EnvironmentWith(std::vector<std::string> &added) {
    std::vector<char *> variables;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        variables.push_back(*variable);
    }
    // Taken by reference, because the pointers lead into these very strings; copies would be gone
    // after each turn.
    for (std::string &variable : added) {
        variables.push_back(variable.data());
    }
    variables.push_back(nullptr);
    return variables;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecProgram(char *const argv[], char *const environment[],
                              const RunOptions &options, const char *out, const char *err) {
    // The opened descriptor closes by itself at exec, while the copy made by dup2 stays open for
    // the program. Failures leave by _exit, which does not flush the stdio buffers inherited from
    // the parent.
    const auto redirect = [](const char *path, int flags, int to) {
        const int descriptor = open(path, flags | O_CLOEXEC, 0644);
        if (descriptor < 0 || dup2(descriptor, to) < 0) {
            _exit(126);
        }
    };
    redirect(options.input.c_str(), O_RDONLY, STDIN_FILENO);
    redirect(out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    redirect(err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    // Comes after the redirects, so relative paths there still mean the parent's folder and the
    // files are opened with the parent's rights. The user is changed last, as the process could
    // then no longer change its groups. One number serves as both group and user.
    if ((!options.directory.empty() && chdir(options.directory.c_str()) != 0) ||
        (options.user >= 0 &&
         (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.user)) != 0 ||
          setuid(static_cast<uid_t>(options.user)) != 0))) {
        _exit(126);
    }
    // execve searches no PATH, so argv[0] must be a path. It returns only on failure, and 127
    // tells that from a failed setup, 126.
    execve(argv[0], argv, environment);
    _exit(127);
}

} // namespace

RunResult RunWfhost(const std::vector<std::string> &args, const RunOptions &options) {
    return RunProgram(WFHOST_EXECUTABLE, args, options);
}

// An empty message demands empty error output; any other need only occur somewhere in it. The
// checks do not stop the test, so the caller gets the result even after a failure.
RunResult RunWfhostExpecting(const std::vector<std::string> &args, int status,
                             const std::string &message) {
    RunResult run = RunWfhost(args);
    EXPECT_EQ(run.status, status) << run.err;
    if (message.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    return run;
}

std::string WfhostPath() {
    return WFHOST_EXECUTABLE;
}

// A program that fails is reported in the result's status; an exception means that the run itself
// could not be made. Arguments and environment are built before the fork, because the child must
// not allocate memory.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options) {
    const ScratchDir capture;
    if (options.user >= 0) {
        // The other user writes the captured output too.
        chmod(capture.path("").c_str(), 0777);
    }
    const std::string out = options.output.empty() ? capture.path("out") : options.output;
    const std::string err = capture.path("err");
    const std::string report = capture.path("report");
    std::vector<std::string> argv = {WFHOST_PEAK_MEMORY, report, program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (std::string &arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    std::vector<std::string> added = options.environment;
    std::vector<char *> variables = EnvironmentWith(added);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("cannot start " + program);
    }
    if (pid == 0) {
        ExecProgram(pointers.data(), variables.data(), options, out.c_str(), err.c_str());
    }
    int raw = 0;
    // This is how the measuring program ended, not the one it runs, so anything but 0, such as 126
    // or 127 from ExecProgram, means there is no run to report.
    if (waitpid(pid, &raw, 0) != pid || raw != 0) {
        throw std::runtime_error("cannot run " + program + ": " + ReadFile(err));
    }
    RunResult result;
    // `raw` now takes the wait status of the program that was run: on Linux 256 is exit code 1,
    // and 9 is death by signal 9, which StatusOf turns into 137.
    std::istringstream(ReadFile(report)) >> raw >> result.peakKiB;
    result.status = StatusOf(raw);
    result.out = options.output.empty() ? ReadFile(out) : "";
    result.err = ReadFile(err);
    return result;
}

// Starts wfhost without the measuring program, so the id returned is wfhost's own and a signal
// sent to it reaches wfhost directly.
int StartWfhost(const std::vector<std::string> &args, const std::string &errors,
                const std::vector<std::string> &environment) {
    std::vector<std::string> added = environment;
    std::vector<char *> variables = EnvironmentWith(added);
    std::vector<std::string> argv = {WFHOST_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (std::string &arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // There is no O_CREAT, so the path must already exist. O_NOCTTY keeps a terminal given here
    // from becoming the child's controlling one.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start wfhost");
    }
    return pid;
}

// Blocks until the process ends and collects it, so it works once for each start; a second call
// with the same id throws.
int WaitForWfhost(int pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) {
        throw std::runtime_error("cannot wait for wfhost");
    }
    return StatusOf(raw);
}

std::string PluginPath() {
    return WFHOST_PLUGIN;
}
std::string BrokenPluginPath() {
    return WFHOST_BROKEN_PLUGIN;
}
std::string NoEntryPluginPath() {
    return WFHOST_NO_ENTRY_PLUGIN;
}
std::string ForeignModulePath() {
    return WFHOST_FOREIGN_MODULE;
}

std::string HostileRecordsPath() {
    return WFHOST_HOSTILE_RECORDS;
}
std::string HostileEntryPath() {
    return WFHOST_HOSTILE_ENTRY;
}
std::string HostileEndlessPath() {
    return WFHOST_HOSTILE_ENDLESS;
}

MemoryReader::MemoryReader(const Image &image, int failAfter)
    : image_(image), failAfter_(failAfter) {
    format_ = FormatOf(image);
}

void MemoryReader::readRows(std::uint8_t *rows, int count) {
    // A negative failAfter_ never fails. The check comes before the copy, so a request is served
    // whole or not at all: with failAfter_ 10 and next_ 8, a request for 2 rows passes and one for
    // 3 throws.
    if (failAfter_ >= 0 && next_ + count > failAfter_) {
        throw Error("the data ends early");
    }
    const std::size_t bytes = format_.rowBytes();
    // Rows are copied without a check against the picture's height, so the caller must not ask for
    // more than are left.
    std::memcpy(rows,
                static_cast<const std::uint8_t *>(image_.data()) +
                    static_cast<std::size_t>(next_) * bytes,
                bytes * static_cast<unsigned>(count));
    next_ += count;
}

} // namespace wfhost::test
