// WINDOWFUNCS_X87_PRECISION=53 or 24 lowers the x87 precision control to that
// many bits before any test runs. The control word is the caller's, not the
// plug-in's: a host built with the Microsoft compiler, every 64-bit Windows
// process and every thread made with CreateThread calls the plug-in at 53
// bits, a host may call _controlfp(_PC_24, _MCW_PC), while mingw-w64 programs
// such as these tests start at 64. The plug-in's values must not depend on
// it, so the Windows builds run the whole suite in all three states.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class X87PrecisionEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char *requested = std::getenv("WINDOWFUNCS_X87_PRECISION");
        if (requested == nullptr || *requested == '\0') {
            return;
        }
        const std::string bits = requested;
        if (bits != "24" && bits != "53" && bits != "64") {
            GTEST_FAIL() << "WINDOWFUNCS_X87_PRECISION is 24, 53 or 64, not " << bits;
        }
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
        // Precision control, bits 8 and 9: 00 for 24 bits, 10 for 53, 11 for 64.
        const unsigned precision = bits == "24" ? 0x000u : bits == "53" ? 0x200u : 0x300u;
        unsigned short control = 0;
        __asm__ volatile("fnstcw %0" : "=m"(control));
        control = static_cast<unsigned short>((control & ~0x300u) | precision);
        __asm__ volatile("fldcw %0" : : "m"(control));
        std::printf("x87 precision control: %s bits\n", bits.c_str());
#else
        GTEST_FAIL() << "WINDOWFUNCS_X87_PRECISION needs an x86 GCC or Clang build";
#endif
    }
};

[[maybe_unused]] const ::testing::Environment *const kX87Precision =
    ::testing::AddGlobalTestEnvironment(new X87PrecisionEnvironment);

} // namespace
