/*
 * Computes a square RGB picture from four patterns, one in each quadrant. MakeTestPicture() turns
 * every pixel's position into coordinates local to its quadrant and asks that quadrant's function
 * for the colour. The functions depend on nothing but the position and `half`, so a given size
 * always yields the same picture.
 */
#include "test_picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "error.h"

namespace wfhost {
namespace {

struct Rgb {
    unsigned r, g, b;
};

Rgb Gray(double level) {
    const auto v = static_cast<unsigned>(std::lround(std::clamp(level, 0.0, 1.0) * 255.0));
    return {v, v, v};
}

Rgb ZonePlate(int x, int y, int half) {
    // Measured from pixel centres, so the rings are symmetric: with half = 8, x = 0 gives -3.5 and
    // x = 7 gives 3.5.
    const double dx = x - half / 2.0 + 0.5;
    const double dy = y - half / 2.0 + 0.5;
    // Local frequency r / (2 half) cycles per pixel: 0.35 in the corners, so
    // the picture itself stays below Nyquist and any aliasing is the filter's.
    return Gray(0.5 + 0.5 * std::cos(std::numbers::pi * (dx * dx + dy * dy) / (2.0 * half)));
}

Rgb Edges(int x, int y, int half) {
    // A slanted edge falling 3 rows every 10 columns: with half = 128 the blue starts below row 80
    // at x = 0 and below row 118 at x = 127.
    if (y > half * 5 / 8 + (x * 3) / 10) {
        return {30, 60, 200};
    }
    const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
    return dark ? Rgb{210, 30, 30} : Rgb{250, 250, 245};
}

Rgb Lines(int x, int y, int half) {
    constexpr int kPeriods[] = {2, 3, 4, 5, 6, 8};
    constexpr int kBands = sizeof kPeriods / sizeof kPeriods[0];
    if (y < half / 2) {
        // With half = 96 each band is 16 columns wide, so x = 40 falls in band 2, period 4.
        const int period = kPeriods[std::min(kBands - 1, x * kBands / half)];
        return x % period == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    }
    // The min() matters for odd sizes, where y can reach half: size 17 gives half = 8, and y = 8
    // would select band 6, past the end.
    const int period = kPeriods[std::min(kBands - 1, (y - half / 2) * kBands / (half / 2))];
    const bool line = y % period == 0;
    return x < half / 2 ? (line ? Rgb{0, 0, 0} : Rgb{255, 255, 255})
                        : (line ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
}

Rgb Diagonals(int x, int y, int half) {
    if (x == half / 2 || y == half / 2) {
        return {255, 255, 255};
    }
    // 1000 * half is a multiple of 8, so it keeps the difference positive without shifting the
    // lines.
    if ((x + 1000 * half - y) % 8 == 0 || (x + y) % 11 == 0) {
        return {40, 230, 60};
    }
    return {45, 45, 50};
}

} // namespace

Image MakeTestPicture(int size) {
    // From 16 up, half / 2 is at least 4, so the band divisions in Lines() never divide by zero.
    if (size < 16) {
        throw InternalError("test picture must be at least 16 pixels wide");
    }
    Image image;
    image.width = size;
    image.height = size;
    image.channels = 3;
    image.bitDepth = 8;
    image.allocate();
    const int half = size / 2;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // With an odd size the right and bottom quadrants are one pixel larger than half.
            const bool right = x >= half;
            const bool bottom = y >= half;
            const int lx = right ? x - half : x;
            const int ly = bottom ? y - half : y;
            const Rgb colour = !bottom ? (!right ? ZonePlate(lx, ly, half) : Edges(lx, ly, half))
                                       : (!right ? Lines(lx, ly, half) : Diagonals(lx, ly, half));
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<unsigned>(size) +
                                    static_cast<unsigned>(x)) *
                                   3;
            image.setSample(at, colour.r);
            image.setSample(at + 1, colour.g);
            image.setSample(at + 2, colour.b);
        }
    }
    return image;
}

} // namespace wfhost
