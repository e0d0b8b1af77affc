#include "target_size.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "image.h"

namespace wfhost {
namespace {

// A side that keeps the aspect ratio: rounded, and at least one pixel, so
// that a long thin picture fitted into a box stays a line.
int KeptSide(int size, double factor, std::string_view what) {
    return ScaledSide(size, std::max(factor, 0.5 / size), what);
}

} // namespace

int ScaledSide(int size, double factor, std::string_view what) {
    const double scaled = std::round(size * factor);
    if (scaled < 1.0) {
        throw SizeError("that scale makes the " + std::string(what) + " 0 pixels");
    }
    if (scaled > kMaxImageDimension) {
        throw SizeError("that scale makes the " + std::string(what) + " larger than " +
                        std::to_string(kMaxImageDimension) + " pixels");
    }
    return static_cast<int>(scaled);
}

std::pair<int, int> TargetSize(const SizeRequest &request, int width, int height) {
    switch (request.kind) {
    case SizeRequest::Kind::Scale: {
        const double scale = request.noEnlarge ? std::min(request.scale, 1.0) : request.scale;
        return {ScaledSide(width, scale, "width"), ScaledSide(height, scale, "height")};
    }
    case SizeRequest::Kind::Exact: {
        const int w = request.width.value_or(width);
        const int h = request.height.value_or(height);
        return request.noEnlarge ? std::pair{std::min(w, width), std::min(h, height)}
                                 : std::pair{w, h};
    }
    case SizeRequest::Kind::Fit:
        break;
    }
    if (!request.width && !request.height) {
        return {width, height};
    }
    const double alongWidth =
        request.width ? static_cast<double>(*request.width) / width : HUGE_VAL;
    const double alongHeight =
        request.height ? static_cast<double>(*request.height) / height : HUGE_VAL;
    if (request.noEnlarge && alongWidth >= 1.0 && alongHeight >= 1.0) {
        return {width, height};
    }
    // The side that limits is set exactly; the other follows the aspect.
    if (alongWidth <= alongHeight) {
        return {*request.width, KeptSide(height, alongWidth, "height")};
    }
    return {KeptSide(width, alongHeight, "width"), *request.height};
}

} // namespace wfhost
