/*
 * Forwards drawing and version requests to a function table held by one shared Module, which
 * LinkSvgRender() can point at linked-in code.
 */
#include "host_module.h"
#include "svg_render.h"

namespace wfhost {
namespace {

Module<SvgRenderFunctions> &RenderModule() {
    static Module<SvgRenderFunctions> module("render", "PNG plot support");
    return module;
}

} // namespace

Image RenderSvg(std::string_view svg) {
    return RenderModule().functions().render(svg);
}

std::string SvgRendererVersion() {
    // Asked first, so a missing module gives a text here, while RenderSvg() throws.
    return RenderModule().available() ? RenderModule().functions().version()
                                      : "PNG plot support not installed";
}

void LinkSvgRender(const SvgRenderFunctions &functions) {
    RenderModule().link(functions);
}

} // namespace wfhost
