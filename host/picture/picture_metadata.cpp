#include "picture_metadata.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wfhost {
namespace {

// Coding points: transfer characteristic 8 is linear light.
constexpr std::uint8_t kLinearTransfer = 8;
// A gamma within this of 1.0 (in units of 1/100000) counts as 1.0, the
// tolerance within which libpng itself treats two gamma values as equal.
constexpr std::uint32_t kGammaTolerance = 5000;

std::uint32_t ScaledAxis(std::uint32_t perUnit, int src, int dst) {
    const double scaled = std::round(static_cast<double>(perUnit) * dst / src);
    const double largest = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, largest));
}

} // namespace

bool HasLinearSamples(const PictureMetadata &metadata) {
    if (metadata.codingPoints) {
        return metadata.codingPoints->transfer == kLinearTransfer;
    }
    if (metadata.iccProfile || metadata.srgbIntent || !metadata.gamma) {
        return false;
    }
    const std::uint32_t unit = 100000;
    const std::uint32_t gamma = *metadata.gamma;
    return (gamma > unit ? gamma - unit : unit - gamma) <= kGammaTolerance;
}

PixelDensity ScaledDensity(const PixelDensity &density, int srcWidth, int srcHeight, int dstWidth,
                           int dstHeight) {
    PixelDensity scaled = density;
    scaled.x = ScaledAxis(density.x, srcWidth, dstWidth);
    scaled.y = ScaledAxis(density.y, srcHeight, dstHeight);
    return scaled;
}

PictureMetadata ResizedMetadata(const PictureMetadata &metadata, int srcWidth, int srcHeight,
                                int dstWidth, int dstHeight) {
    PictureMetadata resized = metadata;
    if (resized.density) {
        resized.density = ScaledDensity(*resized.density, srcWidth, srcHeight, dstWidth, dstHeight);
    }
    return resized;
}

} // namespace wfhost
