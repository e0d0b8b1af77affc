// The modules wfhost loads on demand (HEIF; EXIF, XMP and IPTC through
// exiv2; plots drawn into PNG): what needs none of them loads none of them;
// wfhost without them does everything else and says what is missing,
// leaving no file behind; and a file that is not a module of this very
// build is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Runs wfhost as a child process and judges it by its exit status, its messages and the files it
// leaves. The first test uses the ordinary wfhost and reads the dynamic loader's trace to see
// which modules came in. The other two use a copy in an empty folder, first with no module at all,
// then with a wrong file under a module's name. All three start from WritePictures, whose HEIF
// picture is made by the ordinary wfhost, so that one must have its HEIF module in place.
bool Holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A small picture in.png, the same as photo.jpg with EXIF and XMP, and as
// in.heic, in `dir`.
void WritePictures(const ScratchDir &dir) {
    const Image picture = MakeImage(24, 16, 3, 8, [](int x, int y, int c) {
        return static_cast<unsigned>(x * 9 + y * 5 + c * 40);
    });
    WritePngFile(dir.path("in.png"), picture);
    PictureMetadata metadata;
    metadata.exif = ExifBlock();
    metadata.xmp = XmpPacket();
    WriteJpegFile(dir.path("photo.jpg"), picture, metadata);
    // Scale 1 keeps the size, so this run serves only to convert the PNG to HEIF.
    const RunResult heic =
        RunWfhost({"resize", dir.path("in.png"), dir.path("in.heic"), "--scale", "1"});
    ASSERT_EQ(heic.status, 0) << heic.err;
}

// wfhost copied alone into a folder of its own: no module beside it, and
// none where an installed wfhost looks (its folder's ../lib/windowfuncs).
class LoneWfhost {
public:
    LoneWfhost() {
        // With bin one level down, ../lib/windowfuncs also falls inside the scratch folder, where
        // nothing creates it.
        std::filesystem::create_directories(dir_.path("bin"));
        std::filesystem::copy_file(WfhostPath(), path());
    }
    std::string path() const { return dir_.path("bin/wfhost"); }
    std::string besideIt(const std::string &name) const { return dir_.path("bin/" + name); }
    // The copy is told where the plug-in is, as it has left its usual surroundings. The arguments
    // are taken by value, so the caller's list stays as it was.
    RunResult run(std::vector<std::string> args) const {
        args.insert(args.end(), {"--plugin", PluginPath()});
        return RunProgram(path(), args);
    }

private:
    ScratchDir dir_;
};

// Each module, and a library that only it loads.
const struct {
    // The name is completed to a file name, "heif" to "wfhost-heif.so". The library is matched as
    // a substring, so a version suffix after ".so" does not matter.
    std::string name;
    std::string library;
} kModules[] = {
    {"heif", "libheif.so"},
    {"metadata", "libexiv2.so"},
    {"render", "librsvg-2.so"},
};

TEST(Modules, LoadedOnlyByWhatNeedsThem) {
    const ScratchDir dir;
    WritePictures(dir);
    const struct {
        std::vector<std::string> args;
        // The exact set: a module not listed here must be absent from the trace, not merely
        // unneeded.
        std::set<std::string> modules;
    } cases[] = {
        {{"--help"}, {}},
        {{"list"}, {}},
        {{"resize", dir.path("in.png"), dir.path("out.jpg"), "-W", "12"}, {}},
        {{"resize", dir.path("in.png"), dir.path("out.tif"), "-W", "12"}, {}},
        {{"resize", dir.path("in.png"), dir.path("out.webp"), "-W", "12"}, {}},
        {{"plot", "Lanczos:3", "-o", dir.path("plot.svg")}, {}},
        {{"resize", dir.path("photo.jpg"), dir.path("photo.png"), "-W", "12"}, {"metadata"}},
        {{"resize", dir.path("in.heic"), dir.path("back.png"), "-W", "12"}, {"heif"}},
        {{"resize", dir.path("in.png"), dir.path("out.avif"), "-W", "12"}, {"heif"}},
        {{"plot", "Lanczos:3", "-o", dir.path("plot.png")}, {"render"}},
        {{"--version"}, {"heif", "metadata", "render"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 2 ? c.args[2] : ""));
        RunOptions options;
        // The dynamic loader names every file it loads, and what wanted it.
        options.environment = {"LD_DEBUG=files"};
        // The loader writes its trace to standard error, so run.err is full of text even when the
        // run succeeds.
        const RunResult run = RunWfhost(c.args, options);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto &module : kModules) {
            const bool loaded = c.modules.count(module.name) != 0;
            EXPECT_EQ(Holds(run.err, "wfhost-" + module.name + ".so"), loaded) << module.name;
            // Looking for the library as well catches one linked into wfhost itself, which would
            // be loaded with no module involved.
            EXPECT_EQ(Holds(run.err, module.library), loaded) << module.library;
        }
    }
}

TEST(Modules, WithoutThemTheRestWorksAndWhatIsMissingIsNamed) {
    const ScratchDir dir;
    WritePictures(dir);
    const LoneWfhost wfhost;
    EXPECT_EQ(wfhost.run({"resize", dir.path("in.png"), dir.path("out.jpg"), "-W", "12"}).status,
              0);
    EXPECT_EQ(wfhost.run({"plot", "Lanczos:3", "-o", dir.path("plot.svg")}).status, 0);
    // Run directly rather than through run(), which would add --plugin to the arguments.
    const RunResult version = RunProgram(wfhost.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(Holds(version.out, "libjpeg-turbo")) << version.out;
    EXPECT_TRUE(Holds(version.out, "HEIF support not installed")) << version.out;
    EXPECT_TRUE(Holds(version.out, "PNG plot support not installed")) << version.out;
    EXPECT_TRUE(Holds(version.out, "EXIF, XMP and IPTC support not installed")) << version.out;

    // These messages stop where the second place searched would be named, so the test does not
    // depend on how that path is written.
    const std::string noHeif = "HEIF support is not installed: no '" +
                               wfhost.besideIt("wfhost-heif.so") + "' beside wfhost, nor '";
    const std::string noRender = "PNG plot support is not installed: no '" +
                                 wfhost.besideIt("wfhost-render.so") + "' beside wfhost, nor '";
    const std::string noMetadata = "EXIF, XMP and IPTC support is not installed: no '" +
                                   wfhost.besideIt("wfhost-metadata.so") + "' beside wfhost, nor '";
    // A module needed for the input gives a "cannot read" message naming that file. The last row
    // is JPEG to JPEG, which works without modules for a picture without metadata; here the EXIF
    // and XMP in photo.jpg call for one.
    const struct {
        std::vector<std::string> args;
        std::string output;
        std::string message;
    } cases[] = {
        {{"resize", dir.path("in.heic"), dir.path("a.png"), "-W", "8"},
         "a.png",
         "cannot read '" + dir.path("in.heic") + "': " + noHeif},
        {{"resize", dir.path("in.png"), dir.path("b.avif"), "-W", "8"}, "b.avif", noHeif},
        {{"resize", dir.path("in.png"), dir.path("c.heic"), "-W", "8"}, "c.heic", noHeif},
        {{"plot", "Lanczos:3", "-o", dir.path("d.png")}, "d.png", noRender},
        {{"resize", dir.path("photo.jpg"), dir.path("e.jpg"), "-W", "8"},
         "e.jpg",
         "cannot read '" + dir.path("photo.jpg") + "': " + noMetadata},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult run = wfhost.run(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Holds(run.err, c.message)) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1U) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path(c.output)));
    }
    // Comparing the whole folder also catches temporary files under other names: only the three
    // inputs and the two successful outputs may be there.
    EXPECT_EQ(dir.entries(),
              (std::set<std::string>{"in.png", "photo.jpg", "in.heic", "out.jpg", "plot.svg"}));
}

TEST(Modules, AFileThatIsNotAModuleOfThisBuildIsRefused) {
    const ScratchDir dir;
    WritePictures(dir);
    const std::string notElf = dir.path("not-a-library");
    WriteTextFile(notElf, "not a shared object at all\n");
    // The kinds fail in different ways: a module whose build does not match, a shared library that
    // is no wfhost module, and a text file the loader cannot open as a library. The first message
    // is cut after "1." so that a later minor version still matches.
    const struct {
        std::string file; // put where wfhost looks for the module
        std::string message;
    } kinds[] = {
        {ForeignModulePath(), "is from another build of wfhost (0.9.0 another build, where this "
                              "wfhost is 1."},
        {PluginPath(), "is not a module of wfhost"},
        {notElf, "cannot be loaded: "},
    };
    const struct {
        std::string module;
        std::string feature;
        std::vector<std::string> args;
    } uses[] = {
        {"wfhost-heif.so",
         "HEIF support",
         {"resize", dir.path("in.heic"), dir.path("out.png"), "-W", "8"}},
        {"wfhost-render.so", "PNG plot support", {"plot", "-o", dir.path("out.png")}},
        {"wfhost-metadata.so",
         "EXIF, XMP and IPTC support",
         {"resize", dir.path("photo.jpg"), dir.path("out.png"), "-W", "8"}},
    };
    for (const auto &use : uses) {
        for (const auto &kind : kinds) {
            SCOPED_TRACE(use.module + " from " + kind.file);
            // A new copy for each of the nine pairs keeps one wrong file from affecting the next
            // run, and copy_file would fail if its target already existed.
            const LoneWfhost wfhost;
            std::filesystem::copy_file(kind.file, wfhost.besideIt(use.module));
            const RunResult run = wfhost.run(use.args);
            EXPECT_EQ(run.status, 1);
            // This wording sets a file that is present but refused apart from one that is "not
            // installed".
            EXPECT_TRUE(Holds(run.err, use.feature + " cannot be loaded: ")) << run.err;
            EXPECT_TRUE(Holds(run.err, kind.message)) << run.err;
            // All the runs that write a picture share this name, so a file left by one would also
            // fail those after it.
            EXPECT_FALSE(std::filesystem::exists(dir.path("out.png")));
        }
    }
}

} // namespace
} // namespace wfhost::test
