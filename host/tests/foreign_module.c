/* A module of wfhost as another build of it would make one, as far as the
 * first thing wfhost reads: the build it names, which is not this one's.
 * wfhost must refuse it before it uses anything else of it. */
struct ModuleEntry {
    const char *build;
    const void *functions;
};

static const int kNoFunctions = 0;
static const struct ModuleEntry kEntry = {"0.9.0 another build", &kNoFunctions};

__attribute__((visibility("default"))) const struct ModuleEntry *wfhost_module(void) {
    return &kEntry;
}
