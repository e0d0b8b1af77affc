// What resize keeps of a photograph's metadata, read back with exiftool as
// other programs would read it: EXIF (upright, with the new size and no
// thumbnail), XMP (extended XMP included), IPTC, the ICC profile and the
// density, in every direction between PNG and JPEG, what --strip,
// --strip-all and --strip-gps leave out, and the EXIF colour space after
// --to-srgb. The fixtures are small pictures written here, given their
// metadata by exiftool.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "output_file.h"
#include "picture_file.h"
#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

constexpr std::uint64_t kCap = 1ULL << 30;

// Every tag exiftool reads from `path`, as "Group:Tag" (family 1 groups:
// IFD0, ExifIFD, GPS, IFD1, XMP-exif, IPTC...) to the value, numbers as
// numbers.
std::map<std::string, std::string> Tags(const std::string &path) {
    const RunResult run = RunProgram("exiftool", {"-a", "-s", "-s", "-n", "-G1", path});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> tags;
    for (const std::string &line : Lines(run.out)) {
        // "[Group] Tag: value", the group padded with spaces.
        const std::size_t close = line.find(']');
        const std::size_t colon = line.find(": ", close);
        if (line.empty() || line[0] != '[' || close == std::string::npos ||
            colon == std::string::npos) {
            continue;
        }
        std::string tag = line.substr(close + 1, colon - close - 1);
        tag.erase(0, tag.find_first_not_of(' '));
        tags[line.substr(1, close - 1) + ":" + tag] = line.substr(colon + 2);
    }
    return tags;
}

void Exiftool(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-q", "-q", "-overwrite_original"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult run = RunProgram("exiftool", all);
    ASSERT_EQ(run.status, 0) << run.err;
}

// A 64x48 picture whose top left corner is white and the rest dark, so that
// its turns can be told apart.
Image Corner() {
    return MakeImage(64, 48, 3, 8, [](int x, int y, int) { return x < 8 && y < 8 ? 250U : 30U; });
}

// A colour profile of its own: gamma 1.8 on sRGB's primaries.
PictureMetadata WithProfile() {
    PictureMetadata metadata;
    metadata.iccProfile = IccProfile{"", GammaProfile(1.8)};
    return metadata;
}

// What exiftool gives the fixtures: a camera's EXIF turned a quarter (6),
// with GPS, pixel dimensions, a resolution and a thumbnail; XMP with a
// rating, coordinates and a place name; IPTC keywords.
const std::vector<std::string> kPhotoTags = {
    "-Orientation#=6",         "-Make=Cam",          "-Artist=Me",
    "-Copyright=(c) Me",       "-GPSLatitude=48.85", "-GPSLatitudeRef=N",
    "-GPSLongitude=2.35",      "-GPSLongitudeRef=E", "-ExifImageWidth=64",
    "-ExifImageHeight=48",     "-XMP:Rating=4",      "-XMP:GPSLatitude=48.85N",
    "-XMP:GPSLongitude=2.35E", "-XMP:City=Paris",    "-IPTC:Keywords=holiday"};

// The photograph as `format` ("jpg" or "png") in `dir`. A PNG gets eXIf and
// XMP but no thumbnail (exiftool writes none there) and no IPTC (PNG has no
// place for it).
std::string Photograph(const ScratchDir &dir, const std::string &format) {
    std::string path = dir.path("photo." + format); // returned: not const, so it moves
    if (format == "jpg") {
        WriteJpegFile(path, Corner(), WithProfile(), 95);
        WriteJpegFile(dir.path("thumb.jpg"),
                      MakeImage(16, 12, 3, 8, [](int, int, int) { return 99U; }));
        std::vector<std::string> args = kPhotoTags;
        args.push_back("-ThumbnailImage<=" + dir.path("thumb.jpg"));
        args.push_back(path);
        Exiftool(args);
    } else {
        WritePngFile(path, Corner(), WithProfile());
        std::vector<std::string> args(kPhotoTags.begin(), kPhotoTags.end() - 1);
        args.push_back(path);
        Exiftool(args);
    }
    return path;
}

TEST(PhotoMetadata, RoundTripsKeepItUprightWithTheNewSize) {
    for (const std::string from : {"jpg", "png"}) {
        for (const std::string to : {"jpg", "png"}) {
            SCOPED_TRACE(from + " to " + to);
            const ScratchDir dir;
            const std::string in = Photograph(dir, from);
            const std::string out = dir.path("out." + to);
            const RunResult run = RunWfhost({"resize", in, out, "--scale", "0.5"});
            ASSERT_EQ(run.status, 0) << run.err;
            // Stored a quarter turn anticlockwise: upright and halved it is
            // 24x32, the stored top left corner at the top right.
            std::map<std::string, std::string> tags = Tags(out);
            const Picture picture = ReadPicture(out, kCap);
            EXPECT_EQ(picture.image.width, 24);
            EXPECT_EQ(picture.image.height, 32);
            EXPECT_GT(picture.image.sample(23 * 3), 150U) << "the white corner at the top right";
            EXPECT_LT(picture.image.sample(0), 60U);
            EXPECT_EQ(tags["IFD0:Orientation"], "1");
            EXPECT_EQ(tags["ExifIFD:ExifImageWidth"], "24");
            EXPECT_EQ(tags["ExifIFD:ExifImageHeight"], "32");
            EXPECT_EQ(tags["IFD0:Make"], "Cam");
            EXPECT_EQ(tags["IFD0:Copyright"], "(c) Me");
            EXPECT_EQ(tags["GPS:GPSLatitude"], "48.85");
            EXPECT_EQ(tags.count("IFD1:ThumbnailImage"), 0U) << "the thumbnail is of the old size";
            EXPECT_EQ(tags["XMP-xmp:Rating"], "4");
            EXPECT_EQ(tags["XMP-exif:GPSLatitude"], "48.85");
            EXPECT_EQ(tags["XMP-photoshop:City"], "Paris");
            EXPECT_EQ(tags.count("IPTC:Keywords"), from == "jpg" && to == "jpg" ? 1U : 0U);
            ASSERT_TRUE(picture.metadata.iccProfile.has_value());
            EXPECT_EQ(picture.metadata.iccProfile->data, WithProfile().iccProfile->data);
        }
    }
}

TEST(PhotoMetadata, ToSrgbSaysSoInTheExifToo) {
    // A camera's Adobe RGB photograph: ColorSpace uncalibrated, the
    // interoperability index R03.
    const ScratchDir dir;
    const std::string in = Photograph(dir, "jpg");
    Exiftool({"-ColorSpace#=65535", "-InteropIndex=R03", in});
    for (const bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "--to-srgb" : "as it was");
        const std::string out = dir.path(convert ? "srgb.jpg" : "kept.jpg");
        std::vector<std::string> args = {"resize", in, out, "--scale", "0.5"};
        if (convert) {
            args.push_back("--to-srgb");
        }
        const RunResult run = RunWfhost(args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> tags = Tags(out);
        EXPECT_EQ(tags["ExifIFD:ColorSpace"], convert ? "1" : "65535");
        EXPECT_EQ(tags["InteropIFD:InteropIndex"], convert ? "R98" : "R03");
        EXPECT_EQ(tags["IFD0:Make"], "Cam");
    }
}

TEST(PhotoMetadata, StripOptionsLeaveOutWhatTheySay) {
    struct Case {
        const char *option;
        bool described; // EXIF, XMP, IPTC, text
        bool profile;
        bool location;
    };
    const Case cases[] = {
        {nullptr, true, true, true},
        {"--strip", false, true, false},
        {"--strip-all", false, false, false},
        {"--strip-gps", true, true, false},
    };
    for (const std::string format : {"jpg", "png"}) {
        const ScratchDir dir;
        const std::string in = Photograph(dir, format);
        Exiftool({format == "png" ? "-PNG:Comment=shot at dawn" : "-Comment=shot at dawn", in});
        for (const Case &c : cases) {
            SCOPED_TRACE(format + " " + (c.option != nullptr ? c.option : "(nothing stripped)"));
            const std::string out = dir.path("out." + format);
            std::vector<std::string> args = {"resize", in, out, "--scale", "0.5"};
            if (c.option != nullptr) {
                args.push_back(c.option);
            }
            const RunResult run = RunWfhost(args);
            ASSERT_EQ(run.status, 0) << run.err;
            std::map<std::string, std::string> tags = Tags(out);
            EXPECT_EQ(tags.count("IFD0:Make"), c.described ? 1U : 0U);
            EXPECT_EQ(tags.count("XMP-xmp:Rating"), c.described ? 1U : 0U);
            EXPECT_EQ(tags.count("XMP-photoshop:City"), c.described ? 1U : 0U)
                << "place names are not coordinates";
            EXPECT_EQ(tags.count("GPS:GPSLatitude") + tags.count("GPS:GPSLongitude"),
                      c.location ? 2U : 0U);
            EXPECT_EQ(tags.count("XMP-exif:GPSLatitude") + tags.count("XMP-exif:GPSLongitude"),
                      c.location ? 2U : 0U);
            if (format == "jpg") {
                EXPECT_EQ(tags.count("IPTC:Keywords"), c.described ? 1U : 0U);
            } else {
                EXPECT_EQ(tags.count("PNG:Comment"), c.described ? 1U : 0U);
            }
            EXPECT_EQ(ReadPicture(out, kCap).metadata.iccProfile.has_value(), c.profile);
        }
    }
}

TEST(PhotoMetadata, DensityStaysAsItWasInEitherFormat) {
    const ScratchDir dir;
    // A JPEG whose only density is in its EXIF block, and a PNG with pHYs.
    const std::string jpeg = dir.path("exif-only.jpg");
    WriteJpegFile(jpeg, Corner());
    Exiftool({"-JFIF:all=", "-EXIF:XResolution=300", "-EXIF:YResolution=150",
              "-EXIF:ResolutionUnit=inches", jpeg});
    ASSERT_EQ(Tags(jpeg).count("JFIF:XResolution"), 0U);
    PictureMetadata dense;
    dense.density = PixelDensity{11811, 5906, PixelDensity::Unit::PerMetre}; // 300 x 150 dpi
    const std::string png = dir.path("phys.png");
    WritePngFile(png, Corner(), dense);
    for (const std::string &in : {jpeg, png}) {
        for (const std::string to : {"jpg", "png"}) {
            SCOPED_TRACE(in + " to " + to);
            const std::string out = dir.path("out." + to);
            const RunResult run = RunWfhost({"resize", in, out, "--scale", "0.25"});
            ASSERT_EQ(run.status, 0) << run.err;
            std::map<std::string, std::string> tags = Tags(out);
            if (to == "jpg") {
                EXPECT_EQ(tags["JFIF:ResolutionUnit"], "1") << "inches";
                EXPECT_EQ(tags["JFIF:XResolution"], "300");
                EXPECT_EQ(tags["JFIF:YResolution"], "150");
            } else {
                EXPECT_EQ(tags["PNG-pHYs:PixelUnits"], "1") << "metres";
                EXPECT_EQ(tags["PNG-pHYs:PixelsPerUnitX"], "11811");
                EXPECT_EQ(tags["PNG-pHYs:PixelsPerUnitY"], "5906");
            }
        }
    }
}

TEST(PhotoMetadata, ExtendedXmpIsKeptAndMergedWhereThereIsOneBlock) {
    const ScratchDir dir;
    const std::string in = dir.path("big.jpg");
    WriteJpegFile(in, Corner());
    // Too much XMP for one segment: exiftool moves the description into
    // extended XMP.
    std::string story;
    for (int i = 0; story.size() < 100000; ++i) {
        story += "line " + std::to_string(i) + " of a long caption; ";
    }
    story += "the end.";
    WriteTextFile(dir.path("story.txt"), story);
    Exiftool({"-XMP:Rating=5", "-XMP-dc:Description<=" + dir.path("story.txt"), in});
    ASSERT_NE(Tags(in)["XMP-xmpNote:HasExtendedXMP"], "");
    for (const std::string to : {"jpg", "png", "tif", "webp"}) {
        SCOPED_TRACE(to);
        const std::string out = dir.path("out." + to);
        const RunResult run = RunWfhost({"resize", in, out, "--scale", "0.5"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> tags = Tags(out);
        EXPECT_EQ(tags["XMP-xmp:Rating"], "5");
        EXPECT_TRUE(tags["XMP-dc:Description"] == story)
            << tags["XMP-dc:Description"].size() << " characters of " << story.size();
        EXPECT_EQ(tags.count("XMP-xmpNote:HasExtendedXMP"), to == "jpg" ? 1U : 0U);
    }
    // Merged into one packet, it no longer fits a JPEG's XMP segment: the
    // way back says it is left out rather than losing it unannounced.
    const std::string back = dir.path("back.jpg");
    const RunResult run = RunWfhost({"resize", dir.path("out.png"), back, "--scale", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("its XMP packet ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is larger than a JPEG segment holds and is left out of " + back),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Tags(back).count("XMP-xmp:Rating"), 0U);
}

} // namespace
} // namespace wfhost::test
