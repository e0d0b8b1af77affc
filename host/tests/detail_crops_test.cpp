// The crops the demo chooses on a picture of its own: each kind of detail
// is found where it is (at least a third of the crop in the patch that has
// it), and a picture with none gets its middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "detail_crops.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

int Overlap(const Region &a, const Region &b) {
    const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

bool Within(const Region &inner, const Region &outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// A flat light field with three patches of 120 x 120 pixels: one hard
// slanted edge from it to dark, fine noise, and dark strokes on white.
constexpr Region kEdge{30, 40, 120, 120};
constexpr Region kNoise{200, 180, 120, 120};
constexpr Region kStrokes{370, 40, 120, 120};

unsigned Sample(int x, int y) {
    const auto inside = [&](const Region &r) {
        return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
    };
    if (inside(kEdge)) {
        return x - kEdge.x > (y - kEdge.y) / 2 + 30 ? 30U : 200U;
    }
    if (inside(kNoise)) {
        std::uint32_t h =
            static_cast<std::uint32_t>(x) * 73856093U ^ static_cast<std::uint32_t>(y) * 19349663U;
        h ^= h >> 13U;
        h *= 0x5bd1e995U;
        h ^= h >> 15U;
        return 90U + (h & 127U);
    }
    if (inside(kStrokes)) {
        const int cx = (x - kStrokes.x) % 12;
        const int cy = (y - kStrokes.y) % 20;
        // Letters like "o" and "t": strokes that run both ways.
        const bool box = cy > 2 && cy < 16 && cx < 9 && (cx < 2 || cx > 6 || cy < 5 || cy > 13);
        return box ? 10U : 250U;
    }
    return 200U;
}

TEST(DetailCrops, EachKindIsFoundWhereItIs) {
    for (const int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        const Image picture = MakeImage(520, 340, channels, 8, [](int x, int y, int c) {
            return c == 3 ? 255U : Sample(x, y);
        });
        for (const int step : {1, 2}) {
            const std::vector<DetailCrop> crops = ChooseDetailCrops(picture, 64, step);
            ASSERT_EQ(crops.size(), 3U) << "step " << step;
            for (const DetailCrop &crop : crops) {
                EXPECT_EQ(crop.region.width, 64);
                EXPECT_EQ(crop.region.height, 64);
                const Region expected = crop.kind == DetailKind::TextLike ? kStrokes
                                        : crop.kind == DetailKind::Edges  ? kEdge
                                                                          : kNoise;
                EXPECT_GE(3 * Overlap(crop.region, expected), 64 * 64)
                    << "step " << step << ", kind " << static_cast<int>(crop.kind) << " at "
                    << crop.region.x << "," << crop.region.y;
            }
            EXPECT_EQ(crops[0].kind, DetailKind::TextLike);
            EXPECT_EQ(crops[1].kind, DetailKind::Edges);
            EXPECT_EQ(crops[2].kind, DetailKind::Texture);
        }
        // Inside a patch, the best square of its kind lies in the patch.
        const Region square = BestSquare(picture, {200, 180, 120, 120}, 40, DetailKind::Texture);
        EXPECT_TRUE(Within(square, kNoise)) << square.x << "," << square.y;
        const Region edge = BestSquare(picture, {40, 50, 100, 100}, 40, DetailKind::Edges);
        EXPECT_TRUE(Within({edge.x + 19, edge.y + 19, 2, 2}, kEdge)) << edge.x << "," << edge.y;
    }
}

TEST(DetailCrops, AFlatPictureGetsItsMiddle) {
    const Image flat = MakeImage(100, 60, 3, 8, [](int, int, int) { return 77U; });
    const std::vector<DetailCrop> crops = ChooseDetailCrops(flat, 64, 1);
    ASSERT_EQ(crops.size(), 1U);
    EXPECT_EQ(crops[0].kind, DetailKind::Middle);
    EXPECT_EQ(crops[0].region.width, 60); // no larger than the picture
    EXPECT_EQ(crops[0].region.x, 20);
    EXPECT_EQ(crops[0].region.y, 0);
}

} // namespace
} // namespace wfhost::test
