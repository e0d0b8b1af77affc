// SVG pictures drawn into pixels with librsvg and cairo, so that a plot can
// be written as PNG as well as SVG.
#ifndef WFHOST_SVG_RENDER_H
#define WFHOST_SVG_RENDER_H

#include <string_view>

#include "image.h"

namespace wfhost {

// The picture `svg` draws, at its own size in whole pixels (a fraction of a
// pixel at the right or bottom edge left out): 8-bit
// RGBA, alpha not premultiplied, transparent where the drawing leaves the
// canvas empty; 8-bit RGB when it covers all of it.
// Throws Error when librsvg cannot read it or it has no size.
Image RenderSvg(std::string_view svg);

} // namespace wfhost

#endif
