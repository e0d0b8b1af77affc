// Every create and evaluate runs in the default floating-point environment
// (round to nearest, no flush to zero, every exception masked), whatever the
// calling thread has set, and hands the caller's environment back as it found
// it, status flags included. A host may set any rounding mode, FTZ/DAZ,
// exception masks or x87 precision: the bits are the same and nothing leaks
// back.
//
// On x86 the environment that matters is MXCSR alone. All of the plug-in's
// arithmetic, its sin, cos and exp included, is SSE2, on 32-bit x86 too, so
// the x87 control word cannot change a value. The one x87 instruction on the
// path is the load of a 32-bit build's return value into st(0), which the
// calling convention requires: loading a double into the 80-bit register is
// exact whatever the precision and rounding control, and raises nothing for
// the values returned. The kernels never return a signalling NaN (a NaN they
// return comes from arithmetic, which quiets it) nor a subnormal (their
// smallest nonzero values are far above that), and sin, cos and exp, whose
// results also travel through st(0) between the plug-in's own functions,
// are called only where their results are normal, zero or a quiet NaN.
//
// The common case costs one read of MXCSR at entry and one write at exit: the
// default control is written at entry only when the caller's differs, and the
// caller's MXCSR, flags included, is written back at exit.
//
// GCC and Clang do not model MXCSR, so nothing stops them from moving
// arithmetic across a plain read or write of it. Every value that enters the
// computation passes through an asm statement ordered after the entry, and the
// result through one ordered before the exit; those asm statements are the
// only way the values flow, so the arithmetic cannot leave the region.
#ifndef WINDOWFUNCS_FP_ENVIRONMENT_H
#define WINDOWFUNCS_FP_ENVIRONMENT_H

#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) &&     \
    !defined(WINDOWFUNCS_PORTABLE_FP_ENVIRONMENT)
#define WINDOWFUNCS_FP_ENVIRONMENT_MXCSR 1
#else
#include <cfenv>
#if defined(_MSC_VER)
#pragma fenv_access(on)
#endif
#endif

namespace windowfuncs {

#if defined(WINDOWFUNCS_FP_ENVIRONMENT_MXCSR)

class FpEnvironment {
public:
    // DAZ (bit 6), the six exception masks, rounding control and FTZ (bit 15).
    static constexpr std::uint32_t kControlBits = 0xFFC0;
    // Every exception masked, round to nearest, neither DAZ nor FTZ.
    static constexpr std::uint32_t kDefaultControl = 0x1F80;

    FpEnvironment() noexcept {
        asm volatile("stmxcsr %0" : "=m"(caller_) : : "memory");
        if (__builtin_expect((caller_ & kControlBits) != kDefaultControl, 0)) {
            // The caller's flags and reserved bits stay as they are.
            const std::uint32_t ours = (caller_ & ~kControlBits) | kDefaultControl;
            asm volatile("ldmxcsr %0" : : "m"(ours) : "memory");
        }
    }
    FpEnvironment(const FpEnvironment &) = delete;
    FpEnvironment &operator=(const FpEnvironment &) = delete;

    // Writing the caller's MXCSR back unconditionally is cheaper than reading
    // it again to see whether the call raised a flag the caller had not:
    // STMXCSR is the slow one of the two (bench/fp_environment_bench.cpp).
    void restore() noexcept { asm volatile("ldmxcsr %0" : : "m"(caller_) : "memory"); }

    // Afterwards `value` is what this asm statement produced: a computation
    // that uses it cannot start before the entry's MXCSR accesses, and one
    // that produced it must have finished before the exit's. Every asm here
    // clobbers memory, so they keep their order among themselves and with
    // every load and store.
    static void pin(double &value) noexcept { asm volatile("" : "+x"(value) : : "memory"); }
    template <typename T>
    static void pin(T &value) noexcept {
        asm volatile("" : "+r"(value) : : "memory");
    }

private:
    std::uint32_t caller_;
};

#else

// Elsewhere: the whole environment through <cfenv>, saved and replaced by the
// platform's default at entry and put back at exit. The default environment
// masks every exception and sets the platform's usual flush mode (glibc's
// clears FTZ and DAZ on x86); rounding is set as well, since not every C
// runtime's default resets it (mingw-w64's leaves MXCSR alone).
class FpEnvironment {
public:
    FpEnvironment() noexcept {
        std::fegetenv(&caller_);
        std::fesetenv(FE_DFL_ENV);
        std::fesetround(FE_TONEAREST);
    }
    FpEnvironment(const FpEnvironment &) = delete;
    FpEnvironment &operator=(const FpEnvironment &) = delete;

    void restore() noexcept { std::fesetenv(&caller_); }

    // The value goes through memory that an asm statement may have changed,
    // which orders it against the calls above. Compilers without GNU asm
    // honour fenv_access instead.
    template <typename T>
    static void pin([[maybe_unused]] T &value) noexcept {
#if defined(__GNUC__) || defined(__clang__)
        asm volatile("" : "+m"(value) : : "memory");
#endif
    }

private:
    std::fenv_t caller_;
};

#endif

#if defined(WINDOWFUNCS_FP_ENVIRONMENT_UNGUARDED)

// Only in the copy of the plug-in that the guard's benchmark measures it
// against (bench/fp_environment_bench.cpp): the operation alone, in the
// caller's state.
template <auto Operation, typename... Args>
inline auto InDefaultFpEnvironment(Args... args) noexcept {
    return Operation(args...);
}

#else

// Operation(args...) in the default floating-point environment: the body of
// every create and evaluate.
template <auto Operation, typename... Args>
inline auto InDefaultFpEnvironment(Args... args) noexcept {
    FpEnvironment environment;
    (FpEnvironment::pin(args), ...);
    auto result = Operation(args...);
    FpEnvironment::pin(result);
    environment.restore();
    return result;
}

#endif

} // namespace windowfuncs

#endif
