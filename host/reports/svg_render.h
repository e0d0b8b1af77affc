// SVG pictures drawn into pixels with librsvg and cairo, so that a plot can
// be written as PNG as well as SVG. The drawing is done by the render module
// (wfhost-render.so: svg_render.cpp and librsvg, base/host_module.h), loaded
// the first time a picture is drawn, so that the commands that draw none
// never load librsvg, cairo, pango, glib and the libraries behind them.
#ifndef WFHOST_SVG_RENDER_H
#define WFHOST_SVG_RENDER_H

#include <string>
#include <string_view>

#include "image.h"

namespace wfhost {

// The picture `svg` draws, at its own size in whole pixels (a fraction of a
// pixel at the right or bottom edge left out): 8-bit
// RGBA, alpha not premultiplied, transparent where the drawing leaves the
// canvas empty; 8-bit RGB when it covers all of it.
// Throws Error when librsvg cannot read it or it has no size, or when the
// render module is not installed or cannot be loaded.
Image RenderSvg(std::string_view svg);

// "librsvg 2.54.7", or "PNG plot support not installed" when the module
// cannot be loaded.
std::string SvgRendererVersion();

// What the render module offers.
struct SvgRenderFunctions {
    std::string (*version)();
    Image (*render)(std::string_view svg);
};

// The drawing code linked into this program (the library wfhost_render),
// and RenderSvg() made to use it instead of the module's: for the programs
// that link it in, the tests.
const SvgRenderFunctions &LinkedSvgRender();
void LinkSvgRender(const SvgRenderFunctions &functions);

} // namespace wfhost

#endif
