// The metadata module's export (base/host_module.h).
#include "host_module.h"
#include "photo_metadata.h"
#include "wfhost_build.h"

// Pairs WFHOST_BUILD with the linked photo metadata in a static entry, so the returned pointer
// outlives the call.
WFHOST_MODULE_EXPORT const wfhost::ModuleEntry *wfhost_module() {
    static const wfhost::ModuleEntry entry{WFHOST_BUILD, &wfhost::LinkedPhotoMetadata()};
    return &entry;
}
