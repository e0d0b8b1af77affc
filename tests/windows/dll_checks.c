/* Checks of the Windows DLL as a file and as a module, the way Windows and a
 * host see it:
 *
 *   dll_checks version DLL VERSION
 *       reads the version resource back through the version API (what the
 *       file's properties show) and compares it with the project version;
 *   dll_checks lifecycle DLL
 *       loads the DLL, drives every catalogue row, unloads it, three times
 *       over, and fails if the DLL loads any other module or stays behind. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <tlhelp32.h>
#include <wchar.h>

#include "windowfuncs.h"

static int failures = 0;

/* Records a failure and lets the caller carry on, so one run can report several mismatches. The
   check functions turn the count into their exit code at the end. */
static void Fail(const char *what) {
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
}

/* The result lives in one static buffer that the next call overwrites, so use it before calling
   again. Text that cannot be converted, or does not fit, gives an empty string. */
static wchar_t *Widen(const char *text) {
    static wchar_t buffer[MAX_PATH * 4];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, (int)(sizeof buffer / sizeof buffer[0])) ==
        0) {
        buffer[0] = L'\0';
    }
    return buffer;
}

/* The string value NAME of the first translation, or NULL. */
static const wchar_t *StringValue(const void *block, WORD language, WORD codePage,
                                  const wchar_t *name) {
    wchar_t key[128];
    void *value = NULL;
    UINT length = 0;
    /* Language and code page are written as four hex digits each: language 0x0409 with code page
       0x04b0 gives \StringFileInfo\040904b0\FileVersion for the name FileVersion. */
    swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\%ls", language,
             codePage, name);
    if (!VerQueryValueW(block, key, &value, &length) || length == 0) {
        return NULL;
    }
    /* Points into block and is not a copy, so it is valid only as long as block is. */
    return (const wchar_t *)value;
}

/* Returns 0 when everything matches, 1 when the DLL fails a check and 2 when VERSION cannot be
   parsed. A mismatch is counted and the checks go on; a missing structure that later steps read
   from ends the function at once. */
static int CheckVersion(const char *path, const char *version) {
    static const wchar_t *const required[] = {
        L"CompanyName",    L"FileDescription",  L"FileVersion", L"InternalName",
        L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"};
    unsigned major = 0, minor = 0, patch = 0;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(Widen(path), &ignored);
    /* Holds the whole resource. The fixed information, the translation table and the strings found
       below are pointers into it. */
    static unsigned char block[65536];
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    WORD *translation = NULL;
    wchar_t expected[64];
    size_t i;

    /* Needs three numbers separated by dots; sscanf ignores text after the third. */
    if (sscanf(version, "%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "not a version: %s\n", version);
        return 2;
    }
    if (size == 0 || size > sizeof block) {
        fprintf(stderr,
                "FAIL: %s has no version resource (GetFileVersionInfoSizeW: %lu, error %lu)\n",
                path, (unsigned long)size, (unsigned long)GetLastError());
        return 1;
    }
    if (!GetFileVersionInfoW(Widen(path), 0, size, block)) {
        fprintf(stderr, "FAIL: GetFileVersionInfoW: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }

    /* The path "\" asks for the root block, the binary VS_FIXEDFILEINFO. Its length and signature
       are checked before any field is read. */
    if (!VerQueryValueW(block, L"\\", (void **)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != VS_FFI_SIGNATURE) {
        Fail("no fixed file information");
        return 1;
    }
    printf("fixed: file %lu.%lu.%lu.%lu product %lu.%lu.%lu.%lu type %lu flags 0x%lx\n",
           (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS),
           (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS),
           (unsigned long)HIWORD(fixed->dwProductVersionMS),
           (unsigned long)LOWORD(fixed->dwProductVersionMS),
           (unsigned long)HIWORD(fixed->dwProductVersionLS),
           (unsigned long)LOWORD(fixed->dwProductVersionLS), (unsigned long)fixed->dwFileType,
           (unsigned long)fixed->dwFileFlags);
    /* Each 32-bit half packs two 16-bit numbers. Version 1.2.3 is stored as MS 0x00010002 and LS
       0x00030000, so the fourth number must be 0. */
    if (HIWORD(fixed->dwFileVersionMS) != major || LOWORD(fixed->dwFileVersionMS) != minor ||
        HIWORD(fixed->dwFileVersionLS) != patch || LOWORD(fixed->dwFileVersionLS) != 0) {
        Fail("the fixed file version is not the project version");
    }
    if (fixed->dwProductVersionMS != fixed->dwFileVersionMS ||
        fixed->dwProductVersionLS != fixed->dwFileVersionLS) {
        Fail("the fixed product version differs from the file version");
    }
    /* Only the flag bits that dwFileFlagsMask marks as valid count; a debug or prerelease bit
       among them fails the check. */
    if (fixed->dwFileType != VFT_DLL || (fixed->dwFileFlags & fixed->dwFileFlagsMask) != 0) {
        Fail("not marked as a plain release DLL");
    }

    /* The table is a list of WORD pairs, language then code page, and length is in bytes. One full
       pair is enough, since only the first is used to look up the strings. */
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void **)&translation, &length) ||
        length < 2 * sizeof(WORD)) {
        Fail("no translation table");
        return 1;
    }
    for (i = 0; i < sizeof required / sizeof required[0]; ++i) {
        const wchar_t *value = StringValue(block, translation[0], translation[1], required[i]);
        /* An empty value counts as missing. The loop goes on, so each absent name is reported. */
        if (value == NULL || value[0] == L'\0') {
            fprintf(stderr, "FAIL: no %ls\n", required[i]);
            ++failures;
        } else {
            printf("%ls: %ls\n", required[i], value);
        }
    }

    swprintf(expected, sizeof expected / sizeof expected[0], L"%u.%u.%u", major, minor, patch);
    {
        const wchar_t *file = StringValue(block, translation[0], translation[1], L"FileVersion");
        const wchar_t *product =
            StringValue(block, translation[0], translation[1], L"ProductVersion");
        const wchar_t *name =
            StringValue(block, translation[0], translation[1], L"OriginalFilename");
        if (file == NULL || wcscmp(file, expected) != 0) {
            Fail("FileVersion is not the project version");
        }
        if (product == NULL || wcscmp(product, expected) != 0) {
            Fail("ProductVersion is not the project version");
        }
        if (name == NULL || wcscmp(name, L"windowfuncs.dll") != 0) {
            Fail("OriginalFilename is not windowfuncs.dll");
        }
    }
    return failures == 0 ? 0 : 1;
}

/* The paths of the modules loaded in this process, one after another, NUL-
 * separated; returns the number of modules. */
static int ListModules(wchar_t *list, size_t capacity) {
    /* Process id 0 means the calling process. */
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    MODULEENTRY32W entry;
    size_t used = 0;
    int count = 0;
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    /* Module32FirstW fails unless dwSize is set beforehand. */
    entry.dwSize = sizeof entry;
    if (Module32FirstW(snapshot, &entry)) {
        do {
            const size_t length = wcslen(entry.szExePath) + 1;
            /* The strict comparison keeps one element free for the final terminator. A path that
               does not fit is left out of the list but still counted, so the returned number does
               not depend on capacity. */
            if (used + length < capacity) {
                memcpy(list + used, entry.szExePath, length * sizeof(wchar_t));
                used += length;
            }
            ++count;
        } while (Module32NextW(snapshot, &entry));
    }
    /* An empty string after the last path marks the end of the list, which is where
       PrintNewModules stops. */
    list[used] = L'\0';
    CloseHandle(snapshot);
    return count;
}

static void PrintNewModules(const wchar_t *before, const wchar_t *after) {
    const wchar_t *module;
    /* Steps over each path and its terminator to reach the next one, until the empty string. */
    for (module = after; *module != L'\0'; module += wcslen(module) + 1) {
        const wchar_t *old;
        int found = 0;
        for (old = before; *old != L'\0'; old += wcslen(old) + 1) {
            /* Ignores case, since Windows may report the same path in different case. */
            if (_wcsicmp(old, module) == 0) {
                found = 1;
                break;
            }
        }
        if (!found) {
            fprintf(stderr, "  new module: %ls\n", module);
        }
    }
}

/* The module count taken before the first load is the baseline for all three cycles, so a module
   left behind by one cycle also shows in the next. The lists are static because three arrays of
   65536 wide characters, 384 KB together, are large for a stack. */
static int CheckLifecycle(const char *path) {
    static wchar_t before[65536], during[65536], after[65536];
    const int modulesBefore = ListModules(before, sizeof before / sizeof before[0]);
    int cycle;
    if (modulesBefore < 0) {
        fprintf(stderr, "cannot list modules: error %lu\n", (unsigned long)GetLastError());
        return 2;
    }
    for (cycle = 0; cycle < 3; ++cycle) {
        HMODULE library = LoadLibraryA(path);
        FARPROC symbol;
        GetWindowFuncPluginInfoFn getInfo;
        const WindowFuncPluginInfo *info;
        uint32_t index;
        if (library == NULL) {
            fprintf(stderr, "FAIL: cannot load %s: error %lu\n", path,
                    (unsigned long)GetLastError());
            return 1;
        }
        /* Loading the plug-in adds the plug-in and nothing else. */
        if (ListModules(during, sizeof during / sizeof during[0]) != modulesBefore + 1) {
            Fail("loading the DLL brought in other modules");
            PrintNewModules(before, during);
        }
        symbol = GetProcAddress(library, WINDOWFUNCS_ENTRY_POINT);
        /* Copies the pointer's bytes rather than casting between unrelated function pointer types.
           A null symbol stays null, so the test below still catches a missing entry point. */
        memcpy(&getInfo, &symbol, sizeof getInfo);
        if (getInfo == NULL) {
            Fail("no entry point");
            return 1;
        }
        /* The entry point returns null for the first index past the last row, so index ends up as
           the number of rows. */
        for (index = 0; (info = getInfo(index)) != NULL; ++index) {
            KernelState *state = info->create((int16_t)info->paramDefault);
            /* Written as !(x > 0.0) so that a NaN, which compares false, fails as well as zero or
               a negative value. The null test comes first and keeps evaluate from being called
               without a state. */
            if (state == NULL || !(info->evaluate(0.25, state) > 0.0)) {
                Fail("a row does not work after loading");
            }
            info->destroy(state);
        }
        if (index == 0) {
            Fail("the catalogue is empty");
        }
        /* Past the end it stays null, however far. */
        if (getInfo(index + 1) != NULL || getInfo(0xFFFFFFFFu) != NULL) {
            Fail("a record past the end of the catalogue");
        }
        /* getInfo and the records belong to the DLL, so nothing may use them after this call. One
           FreeLibrary balances the one LoadLibraryA of this cycle. */
        if (!FreeLibrary(library)) {
            Fail("FreeLibrary failed");
        }
        /* Unloading leaves the process as it was. */
        if (GetModuleHandleA(path) != NULL) {
            Fail("the DLL is still loaded after FreeLibrary");
        }
        if (ListModules(after, sizeof after / sizeof after[0]) != modulesBefore) {
            Fail("modules stay loaded after FreeLibrary");
            PrintNewModules(before, after);
        }
    }
    if (failures == 0) {
        printf("loaded, used and unloaded 3 times; %d modules before and after\n", modulesBefore);
    }
    return failures == 0 ? 0 : 1;
}

/* The argument count must match the mode exactly; anything else prints the usage and returns 2,
   apart from the 1 that a failed check gives. */
int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "version") == 0) {
        return CheckVersion(argv[2], argv[3]);
    }
    if (argc == 3 && strcmp(argv[1], "lifecycle") == 0) {
        return CheckLifecycle(argv[2]);
    }
    fprintf(stderr, "usage: %s version DLL VERSION | lifecycle DLL\n", argv[0]);
    return 2;
}
