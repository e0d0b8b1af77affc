// The render module's export (base/host_module.h).
#include "host_module.h"
#include "svg_render.h"
#include "wfhost_build.h"

WFHOST_MODULE_EXPORT const wfhost::ModuleEntry *wfhost_module() {
    // Static, so the pointer handed out stays valid after the call returns.
    static const wfhost::ModuleEntry entry{WFHOST_BUILD, &wfhost::LinkedSvgRender()};
    return &entry;
}
