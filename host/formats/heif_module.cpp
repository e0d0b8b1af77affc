// The HEIF module's export (base/host_module.h).
#include "heif_support.h"
#include "host_module.h"
#include "wfhost_build.h"

// Every call returns the same static entry, so the caller must not free it.
WFHOST_MODULE_EXPORT const wfhost::ModuleEntry *wfhost_module() {
    static const wfhost::ModuleEntry entry{WFHOST_BUILD, &wfhost::LinkedHeif()};
    return &entry;
}
