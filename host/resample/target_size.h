// The size a picture is resized to, from the ways people ask for one: a
// scale, a box to fit inside keeping the aspect ratio (either side may be
// left open), or an exact size; optionally never larger than the source.
#ifndef WFHOST_TARGET_SIZE_H
#define WFHOST_TARGET_SIZE_H

#include <optional>
#include <string_view>
#include <utility>

#include "error.h"

namespace wfhost {

// A size that comes out as 0 pixels or more than kMaxImageDimension.
class SizeError : public Error {
public:
    using Error::Error;
};

// `size` pixels scaled by `factor` and rounded to nearest: the one rule by
// which a scale becomes a size. Throws SizeError naming `what` ("width")
// when that is 0 or more than kMaxImageDimension pixels.
int ScaledSide(int size, double factor, std::string_view what);

struct SizeRequest {
    enum class Kind {
        Scale, // both sides times `scale`
        Fit,   // the largest size within width x height (a missing side is
               // no limit) that keeps the aspect ratio
        Exact, // width x height, whatever the source's shape
    };
    Kind kind = Kind::Scale;
    double scale = 1.0;
    std::optional<int> width;
    std::optional<int> height;
    // Never make a side larger than the source's: a picture that already
    // fits keeps its size.
    bool noEnlarge = false;
};

// The output size for a width x height source. Throws SizeError when a
// side would be 0 pixels or too large.
std::pair<int, int> TargetSize(const SizeRequest &request, int width, int height);

} // namespace wfhost

#endif
