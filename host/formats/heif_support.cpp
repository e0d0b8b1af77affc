/*
 * Keeps one HEIF module object, built on first use, behind three free functions, so lookup,
 * availability check and linking share its state.
 */
#include "heif_support.h"

#include "host_module.h"

namespace wfhost {
namespace {

Module<HeifFunctions> &HeifModule() {
    static Module<HeifFunctions> module("heif", "HEIF support");
    return module;
}

} // namespace

const HeifFunctions &Heif() {
    return HeifModule().functions();
}

bool HeifAvailable(std::string *why) {
    return HeifModule().available(why);
}

void LinkHeif(const HeifFunctions &functions) {
    HeifModule().link(functions);
}

} // namespace wfhost
