// WINDOWFUNCS_X87_PRECISION=53 lowers the x87 precision control to 53 bits
// before any test runs. The control word is the caller's, not the plug-in's:
// a host built with the Microsoft compiler, and every 64-bit Windows process,
// calls the plug-in at 53 bits, while mingw-w64 programs such as these tests
// start at 64. The plug-in's values must not depend on it, so the Windows
// builds run the suite in both states.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class X87PrecisionEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char *bits = std::getenv("WINDOWFUNCS_X87_PRECISION");
        if (bits == nullptr || std::strcmp(bits, "53") != 0) {
            return;
        }
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
        unsigned short control = 0;
        __asm__ volatile("fnstcw %0" : "=m"(control));
        control = static_cast<unsigned short>((control & ~0x300u) | 0x200u);
        __asm__ volatile("fldcw %0" : : "m"(control));
        std::printf("x87 precision control: 53 bits\n");
#else
        GTEST_FAIL() << "WINDOWFUNCS_X87_PRECISION needs an x86 GCC or Clang build";
#endif
    }
};

[[maybe_unused]] const ::testing::Environment *const kX87Precision =
    ::testing::AddGlobalTestEnvironment(new X87PrecisionEnvironment);

} // namespace
