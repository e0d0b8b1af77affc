/* A loadable module that exports something, but not the plug-in entry
 * point: wfhost must say so instead of crashing. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int NotTheEntryPoint(void) {
    return 42;
}
