/* A minimal host in C99: loads the plug-in given on the command line,
 * enumerates the catalogue and drives every row through the protocol. */
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "windowfuncs.h"

/* Exits with 0 when every check passed, 1 when loading, a create or a check failed, and 2 on wrong
   usage. */
int main(int argc, char **argv) {
#if defined(_WIN32)
    HMODULE library;
    FARPROC symbol;
#else
    void *library;
#endif
    GetWindowFuncPluginInfoFn getInfo;
    const WindowFuncPluginInfo *info;
    uint32_t index;
    /* Bad values are counted rather than returned at once, so one faulty row does not hide those
       after it. */
    int failures = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s PLUGIN\n", argv[0]);
        return 2;
    }
#if defined(_WIN32)
    library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: error %lu\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    /* GetProcAddress's type says nothing of the real signature. */
    symbol = GetProcAddress(library, WINDOWFUNCS_ENTRY_POINT);
    /* Copying the pointer's bytes avoids a cast between unrelated function pointer types. */
    memcpy(&getInfo, &symbol, sizeof getInfo);
#else
    /* RTLD_NOW resolves the plug-in's symbols here, so a missing one fails the load instead of a
       later call. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    /* The object-to-function pointer conversion that dlsym requires. */
    *(void **)(&getInfo) = dlsym(library, WINDOWFUNCS_ENTRY_POINT);
#endif
    if (getInfo == NULL) {
        fprintf(stderr, "no %s in %s\n", WINDOWFUNCS_ENTRY_POINT, argv[1]);
        return 1;
    }
    /* A null record ends the enumeration and leaves index equal to the number of rows, which the
       checks after the loop rely on. */
    for (index = 0; (info = getInfo(index)) != NULL; ++index) {
        KernelState *state = info->create((int16_t)info->paramDefault);
        int32_t radius;
        if (state == NULL) {
            fprintf(stderr, "%s: create failed\n", info->name);
            return 1;
        }
        radius = info->getRadius(state);
        /* A window must be positive at its centre and exactly zero at its radius: Lanczos with its
           default 3 is checked at 0.0 and 3.0. */
        if (info->evaluate(0.0, state) <= 0.0 || info->evaluate((double)radius, state) != 0.0) {
            fprintf(stderr, "%s: unexpected values\n", info->name);
            ++failures;
        }
        printf("%u %s radius=%d value(0.5)=%.17g\n", (unsigned)index, info->name, (int)radius,
               info->evaluate(0.5, state));
        /* The state goes back to the plug-in that allocated it, after the last evaluate that reads
           it. */
        info->destroy(state);
    }
    if (index == 0) {
        fprintf(stderr, "the catalogue is empty\n");
        ++failures;
    }
    /* Past the end it stays null, however far. */
    if (getInfo(index + 1) != NULL || getInfo(0xFFFFFFFFu) != NULL) {
        fprintf(stderr, "a record past the end of the catalogue\n");
        ++failures;
    }
#if defined(_WIN32)
    /* Unloading comes last because getInfo and the records it returned point into the library. */
    FreeLibrary(library);
#else
    dlclose(library);
#endif
    return failures == 0 ? 0 : 1;
}
