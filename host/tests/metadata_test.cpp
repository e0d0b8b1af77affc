// Picture metadata: what counts as linear light, and what a resize keeps.
#include <gtest/gtest.h>

#include "picture_metadata.h"

namespace wfhost::test {
namespace {

// Holds HasLinearSamples to a table of tag combinations, then checks that ResizedMetadata carries
// text, gamma and density over unchanged.
TEST(PictureMetadata, LinearSamplesOnlyWhenTheTagsSaySo) {
    // Starts from default metadata, so a row states just the tags that matter to it.
    const auto with = [](auto change) {
        PictureMetadata metadata;
        change(metadata);
        return metadata;
    };
    // Gamma is stored times 100000: 100000 is 1.0 and 45455 is 1/2.2. The 102000 row pins a
    // tolerance, since 2% off 1.0 still counts as linear.
    const struct {
        const char *what;
        PictureMetadata metadata;
        bool linear;
    } cases[] = {
        {"untagged", {}, false},
        {"gamma 1.0", with([](PictureMetadata &m) { m.gamma = 100000; }), true},
        {"gamma 1.02", with([](PictureMetadata &m) { m.gamma = 102000; }), true},
        {"gamma 1/2.2", with([](PictureMetadata &m) { m.gamma = 45455; }), false},
        {"gamma 1.0 beside sRGB", with([](PictureMetadata &m) {
             m.gamma = 100000;
             m.srgbIntent = RenderingIntent::Perceptual;
         }),
         false},
        {"gamma 1.0 beside a profile", with([](PictureMetadata &m) {
             m.gamma = 100000;
             m.iccProfile = IccProfile{"p", {1, 2, 3}};
         }),
         false},
        {"linear coding points", with([](PictureMetadata &m) {
             m.codingPoints = CodingPoints{1, 8, 0, 1};
         }),
         true},
        {"sRGB coding points over gamma 1.0", with([](PictureMetadata &m) {
             m.gamma = 100000;
             // Differs from the linear row above in its second value, 13 for 8, and that outweighs
             // a gamma that alone would mean linear.
             m.codingPoints = CodingPoints{1, 13, 0, 1};
         }),
         false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HasLinearSamples(c.metadata), c.linear) << c.what;
    }
}

TEST(PictureMetadata, AResizeKeepsTheDensityAndTheTags) {
    PictureMetadata metadata;
    metadata.text.push_back({TextEntry::Kind::Plain, "Title", "x", "", ""});
    metadata.gamma = 45455;
    metadata.density = PixelDensity{2835, 2835, PixelDensity::Unit::PerMetre};
    // Both sides are halved, yet 2835 pixels per metre must stay 2835 rather than drop to keep the
    // printed size.
    const PictureMetadata same = ResizedMetadata(metadata, 4000, 3000, 2000, 1500);
    EXPECT_EQ(same.text, metadata.text);
    EXPECT_EQ(same.gamma, metadata.gamma);
    EXPECT_EQ(same.density, metadata.density);
}

} // namespace
} // namespace wfhost::test
