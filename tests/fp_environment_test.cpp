// A host may call the plug-in in whatever floating-point state its thread is
// in: another rounding mode, flush-to-zero and denormals-are-zero, unmasked
// exceptions, another x87 precision, the state a new thread starts with. In
// every such state, for every row over offered and outside parameters and
// over distances that include quiet and signalling NaNs, +-0, +-inf and the
// radius with its neighbours, create and evaluate must give the bits of the
// default state, never trap, and leave the caller's state (MXCSR and the x87
// control and status words, flags included) exactly as they found it. So must
// loading the plug-in.
//
// Between setting a state and restoring the default the tests do no
// floating-point arithmetic of their own: they call the plug-in, read the
// state and store bits. A trap ends the test executable with a message naming
// the call.
#include <gtest/gtest.h>

#if defined(__i386__) || defined(__x86_64__)

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <float.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#include "support/plugin_under_test.h"

namespace {

using wftest::Bits;
using wftest::FromBits;
using wftest::Plugin;

// ---------------------------------------------------------------------------
// The calling thread's floating-point state.

struct FpState {
    std::uint32_t mxcsr = 0;
    std::uint16_t x87Control = 0;
    std::uint16_t x87Status = 0;
    friend bool operator==(const FpState &, const FpState &) = default;
};

// The x87 status word's exception flags, stack fault, error summary and stack
// top. Its condition codes C0-C3 (and the busy bit) are left out: they hold the
// outcome of the last x87 comparison, and loading a 32-bit build's return
// value into st(0) sets C1 by definition and leaves the others undefined.
constexpr std::uint16_t kX87StatusKept = 0x38FF;

constexpr std::uint32_t kMxcsrControl = 0xFFC0;
constexpr std::uint32_t kMxcsrFlags = 0x003F;
constexpr std::uint16_t kX87Flags = 0x003F;

// Round to nearest, every exception masked, no FTZ or DAZ, no flag raised; the
// x87 at 64 bits, as Linux and mingw-w64 programs start their main thread.
constexpr FpState kDefault{0x1F80, 0x037F, 0};

FpState ReadFpState() {
    FpState state;
    std::uint16_t status = 0;
    asm volatile("stmxcsr %0" : "=m"(state.mxcsr) : : "memory");
    asm volatile("fnstcw %0" : "=m"(state.x87Control) : : "memory");
    asm volatile("fnstsw %0" : "=m"(status) : : "memory");
    state.x87Status = static_cast<std::uint16_t>(status & kX87StatusKept);
    return state;
}

// Sets MXCSR, the x87 control word and the x87 exception flags; the x87 stack
// is left alone.
void WriteFpState(const FpState &state) {
    struct X87Environment {
        std::uint16_t control, unused0, status, unused1;
        std::uint32_t rest[5];
    } environment;
    static_assert(sizeof(X87Environment) == 28);
    asm volatile("fnstenv %0" : "=m"(environment) : : "memory");
    environment.control = state.x87Control;
    environment.status =
        static_cast<std::uint16_t>((environment.status & ~0x00FFu) | (state.x87Status & kX87Flags));
    asm volatile("fldenv %0" : : "m"(environment) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(state.mxcsr) : "memory");
}

void ChangeMxcsr(std::uint32_t set, std::uint32_t clear) {
    FpState state = ReadFpState();
    state.mxcsr = (state.mxcsr & ~clear) | set;
    WriteFpState(state);
}

void ChangeX87Control(std::uint16_t set, std::uint16_t clear) {
    FpState state = ReadFpState();
    state.x87Control = static_cast<std::uint16_t>((state.x87Control & ~clear) | set);
    WriteFpState(state);
}

int X87PrecisionBits(const FpState &state) {
    switch ((state.x87Control >> 8) & 3) {
    case 0:
        return 24;
    case 2:
        return 53;
    default:
        return 64;
    }
}

std::string Describe(const FpState &state) {
    char text[64];
    std::snprintf(text, sizeof text, "MXCSR %04X, x87 control %04X status %04X",
                  static_cast<unsigned>(state.mxcsr), static_cast<unsigned>(state.x87Control),
                  static_cast<unsigned>(state.x87Status));
    return text;
}

// ---------------------------------------------------------------------------
// The states a host may call with. Each is applied on top of the default
// state, with the platform's own calls where it has them, the way a host sets
// it; mxcsrControl and x87Precision are what it must have produced.

constexpr std::uint16_t kX87Precision24 = 0x0000;
constexpr std::uint16_t kX87Precision53 = 0x0200;
constexpr std::uint16_t kX87Precision64 = 0x0300;
constexpr std::uint16_t kX87PrecisionBits = 0x0300;

enum class Rounding { kDownward, kUpward, kTowardZero };

template <Rounding mode>
void SetRounding() {
#if defined(_WIN32)
    constexpr unsigned control = mode == Rounding::kDownward ? _RC_DOWN
                                 : mode == Rounding::kUpward ? _RC_UP
                                                             : _RC_CHOP;
    _controlfp(control, _MCW_RC);
#else
    std::fesetround(mode == Rounding::kDownward ? FE_DOWNWARD
                    : mode == Rounding::kUpward ? FE_UPWARD
                                                : FE_TOWARDZERO);
#endif
}

void SetFlushToZeroAndDenormalsAreZero() {
    ChangeMxcsr(0x8040, 0);
}

void UnmaskInvalidDivideOverflow() {
#if defined(_WIN32)
    _controlfp(_MCW_EM & ~static_cast<unsigned>(_EM_INVALID | _EM_ZERODIVIDE | _EM_OVERFLOW),
               _MCW_EM);
#else
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
#endif
}

// Denormal operand and inexact too, in both units.
void UnmaskEverything() {
    ChangeMxcsr(0, 0x1F80);
    ChangeX87Control(0, 0x003F);
}

template <std::uint16_t precision>
void SetX87Precision() {
#if defined(_WIN32) && defined(__i386__)
    // The 32-bit C runtime's own call; the 64-bit runtime does not offer _MCW_PC.
    _controlfp(precision == kX87Precision24   ? _PC_24
               : precision == kX87Precision53 ? _PC_53
                                              : _PC_64,
               _MCW_PC);
#else
    ChangeX87Control(precision, kX87PrecisionBits);
#endif
}

void RaiseEveryFlag() {
    WriteFpState({kDefault.mxcsr | kMxcsrFlags, kDefault.x87Control, kX87Flags});
}

// Round downward with FTZ and DAZ, every exception unmasked and every SSE flag
// raised; the x87 at 24 bits rounding downward, every exception unmasked (its
// flags stay clear: a raised flag with its exception unmasked would trap at
// the next x87 instruction).
void EverythingAtOnce() {
    WriteFpState({0x2000 | 0x8040 | kMxcsrFlags, 0x0040 | 0x0400 | kX87Precision24, 0});
}

void LeaveDefault() {}

struct HostState {
    const char *name;
    void (*apply)();
    std::uint32_t mxcsrControl;
    int x87Precision;
};

// The test names say what the state is.
void PrintTo(const HostState &state, std::ostream *out) {
    *out << state.name;
}

const HostState kHostStates[] = {
    {"DefaultWithNoFlagRaised", LeaveDefault, 0x1F80, 64},
    {"RoundDownward", SetRounding<Rounding::kDownward>, 0x3F80, 64},
    {"RoundUpward", SetRounding<Rounding::kUpward>, 0x5F80, 64},
    {"RoundTowardZero", SetRounding<Rounding::kTowardZero>, 0x7F80, 64},
    {"FlushToZeroDenormalsAreZero", SetFlushToZeroAndDenormalsAreZero, 0x9FC0, 64},
    {"InvalidDivideOverflowUnmasked", UnmaskInvalidDivideOverflow, 0x1900, 64},
    {"EveryExceptionUnmasked", UnmaskEverything, 0x0000, 64},
    {"X87Precision24", SetX87Precision<kX87Precision24>, 0x1F80, 24},
    {"X87Precision53", SetX87Precision<kX87Precision53>, 0x1F80, 53},
    {"X87Precision64", SetX87Precision<kX87Precision64>, 0x1F80, 64},
    {"EveryFlagRaised", RaiseEveryFlag, 0x1F80, 64},
    {"EverythingAtOnce", EverythingAtOnce, 0xA040, 24},
};

// ---------------------------------------------------------------------------
// What is evaluated: every row over its offered parameters and a few outside,
// each over the distances below, with the bits of the default state.

constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;
constexpr std::uint64_t kQuietNaN = 0x7FF8000000000000ULL;
constexpr std::uint64_t kSignallingNaN = 0x7FF4000000000000ULL;

// Non-negative distances first, then each with its sign flipped bitwise (a
// NaN stays signalling).
std::vector<double> Distances(std::int32_t radius) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> xs = {0.0,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(),
                              1e-160, // squares to a subnormal
                              1e-155,
                              1e-105, // cubes to a subnormal
                              0x1p-53,
                              std::nextafter(0x1p-52, 0.0),
                              0x1p-52,
                              std::nextafter(0x1p-52, 1.0),
                              1e-9,
                              0.1,
                              0.25,
                              1.0 / 3.0,
                              0.5,
                              0.75,
                              std::nextafter(1.0, 0.0),
                              1.0,
                              std::nextafter(1.0, 2.0),
                              1e15,
                              std::numeric_limits<double>::max(),
                              inf,
                              FromBits(kQuietNaN),
                              FromBits(kSignallingNaN),
                              FromBits(kSignallingNaN | 0x1234)};
    if (radius > 0) {
        const double r = radius;
        for (const double nearby :
             {r, std::nextafter(r, 0.0), std::nextafter(r, inf), r - 0.5, r / 2.0, 2.0 * r}) {
            xs.push_back(nearby);
        }
    }
    for (std::int32_t k = 1; k <= 4 && k < radius; ++k) {
        const double integer = k;
        for (const double nearby :
             {std::nextafter(integer, 0.0), integer, std::nextafter(integer, inf), integer + 0.5}) {
            xs.push_back(nearby);
        }
    }
    // A fixed spread over the support.
    const double span = std::min(radius, 8) + 1.0;
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    for (int i = 0; i < 24; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        xs.push_back(static_cast<double>(seed >> 11) * 0x1p-53 * span);
    }
    const std::size_t magnitudes = xs.size();
    for (std::size_t i = 0; i < magnitudes; ++i) {
        xs.push_back(FromBits(Bits(xs[i]) ^ kSignBit));
    }
    return xs;
}

std::vector<std::int16_t> Params(const WindowFuncPluginInfo &record) {
    std::vector<std::int16_t> params = wftest::OfferedParams(record);
    for (const int outside : {-32768, -7, -1, 0, record.paramMax + 1, 32767}) {
        if (outside < record.paramMin || outside > record.paramMax) {
            params.push_back(static_cast<std::int16_t>(outside));
        }
    }
    return params;
}

struct Case {
    const WindowFuncPluginInfo *record;
    std::int16_t param;
    std::int32_t radius;
    std::vector<double> xs;
    std::vector<std::uint64_t> expected;
};

// Built once, in the default state.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = [] {
        const FpState original = ReadFpState();
        WriteFpState(kDefault);
        std::vector<Case> built;
        for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
            for (const std::int16_t p : Params(*record)) {
                const wftest::Kernel kernel(*record, p);
                if (!kernel.valid()) {
                    std::abort();
                }
                Case c{record, p, kernel.radius(), Distances(kernel.radius()), {}};
                for (const double x : c.xs) {
                    c.expected.push_back(Bits(kernel(x)));
                }
                built.push_back(std::move(c));
            }
        }
        WriteFpState(original);
        return built;
    }();
    return cases;
}

// ---------------------------------------------------------------------------
// A trap ends the executable, naming the call that made it.

struct CurrentCall {
    const char *state = "";
    const char *operation = "";
    const Case *in = nullptr;
    std::uint64_t x = 0;
};
CurrentCall g_current;

[[noreturn]] void ReportTrap(const char *what) {
    std::fprintf(stderr, "\nfloating-point trap (%s) in state %s, %s", what, g_current.state,
                 g_current.operation);
    if (g_current.in != nullptr) {
        std::fprintf(stderr, " of %s p=%d", g_current.in->record->name, g_current.in->param);
    }
    std::fprintf(stderr, " at x bits %016llx\n", static_cast<unsigned long long>(g_current.x));
    std::fflush(stderr);
    std::_Exit(3);
}

#if defined(_WIN32)
LONG CALLBACK OnException(EXCEPTION_POINTERS *pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    const bool floatingPoint =
        (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) ||
        code == 0xC00002B4 || code == 0xC00002B5; // SSE faults, traps
    if (!floatingPoint) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    asm volatile("fninit");
    WriteFpState(kDefault);
    char what[32];
    std::snprintf(what, sizeof what, "exception %08lX", static_cast<unsigned long>(code));
    ReportTrap(what);
}

class TrapReporter {
public:
    TrapReporter() : handler_(AddVectoredExceptionHandler(1, OnException)) {}
    ~TrapReporter() { RemoveVectoredExceptionHandler(handler_); }
    TrapReporter(const TrapReporter &) = delete;
    TrapReporter &operator=(const TrapReporter &) = delete;

private:
    void *handler_;
};
#else
// The kernel starts a signal handler in the default floating-point state.
void OnSigfpe(int, siginfo_t *info, void *) {
    char what[32];
    std::snprintf(what, sizeof what, "SIGFPE code %d", info->si_code);
    ReportTrap(what);
}

class TrapReporter {
public:
    TrapReporter() {
        struct sigaction action = {};
        action.sa_sigaction = OnSigfpe;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGFPE, &action, &previous_);
    }
    ~TrapReporter() { sigaction(SIGFPE, &previous_, nullptr); }
    TrapReporter(const TrapReporter &) = delete;
    TrapReporter &operator=(const TrapReporter &) = delete;

private:
    struct sigaction previous_ = {};
};
#endif

// ---------------------------------------------------------------------------
// Every case in the calling thread's current state.

struct Fault {
    const Case *in;
    const char *operation;
    std::size_t xIndex; // into in->xs, when atX
    std::uint64_t got;  // value bits, or the radius
    FpState before;
    FpState after;
    bool atX = false;
};

struct Tally {
    std::size_t compared = 0;
    std::size_t differing = 0;
    std::size_t statesChanged = 0;
    std::vector<Fault> faults; // the first few
};

void Note(Tally &tally, const Fault &fault) {
    if (tally.faults.size() < 8) {
        tally.faults.push_back(fault);
    }
}

// A state the call left changed is noted and put back, so that the next call
// starts from the state under test again.
void CheckUnchanged(Tally &tally, const FpState &before, const Fault &fault) {
    const FpState after = ReadFpState();
    if (!(after == before)) {
        ++tally.statesChanged;
        Fault noted = fault;
        noted.before = before;
        noted.after = after;
        Note(tally, noted);
        WriteFpState(before);
    }
}

Tally RunCases(const std::vector<Case> &cases, const char *stateName) {
    const TrapReporter trapReporter;
    Tally tally;
    std::vector<std::uint64_t> got;
    g_current = {stateName, "", nullptr, 0};
    const FpState before = ReadFpState();
    for (const Case &c : cases) {
        got.assign(c.xs.size(), 0);
        g_current.in = &c;
        g_current.operation = "create";
        KernelState *state = c.record->create(c.param);
        CheckUnchanged(tally, before, {&c, "create", 0, 0, {}, {}});
        if (state == nullptr) {
            Note(tally, {&c, "create returned null", 0, 0, {}, {}});
            continue;
        }
        g_current.operation = "getRadius";
        const std::int32_t radius = c.record->getRadius(state);
        CheckUnchanged(tally, before, {&c, "getRadius", 0, 0, {}, {}});
        if (radius != c.radius) {
            Note(tally, {&c, "getRadius differs", 0, static_cast<std::uint64_t>(radius), {}, {}});
        }
        g_current.operation = "evaluate";
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            g_current.x = Bits(c.xs[i]);
            got[i] = Bits(c.record->evaluate(c.xs[i], state));
            CheckUnchanged(tally, before, {&c, "evaluate", i, got[i], {}, {}, true});
        }
        g_current.operation = "destroy";
        c.record->destroy(state);
        CheckUnchanged(tally, before, {&c, "destroy", 0, 0, {}, {}});
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            ++tally.compared;
            if (got[i] != c.expected[i]) {
                ++tally.differing;
                Note(tally, {&c, "value differs", i, got[i], {}, {}, true});
            }
        }
    }
    g_current = {};
    return tally;
}

// Called in the default state: the messages format doubles.
void Report(const Tally &tally, const std::string &stateName) {
    std::printf("%-36s %6zu values compared, %zu differing, %zu calls left the state changed\n",
                stateName.c_str(), tally.compared, tally.differing, tally.statesChanged);
    for (const Fault &fault : tally.faults) {
        const Case &c = *fault.in;
        ::testing::Message where;
        where << stateName << ": " << fault.operation << " of " << c.record->name
              << " p=" << c.param;
        if (fault.atX) {
            where << " at x=" << c.xs[fault.xIndex] << " gave " << FromBits(fault.got) << " (bits "
                  << std::hex << fault.got << ", default state " << c.expected[fault.xIndex]
                  << std::dec << ")";
        }
        if (!(fault.before == fault.after)) {
            where << "; state before " << Describe(fault.before) << ", after "
                  << Describe(fault.after);
        }
        ADD_FAILURE() << where;
    }
    EXPECT_GT(tally.compared, 0U);
    EXPECT_EQ(tally.differing, 0U) << stateName;
    EXPECT_EQ(tally.statesChanged, 0U) << stateName;
}

// ---------------------------------------------------------------------------

class HostFpState : public ::testing::TestWithParam<HostState> {};

TEST_P(HostFpState, SameBitsNoTrapStateKept) {
    const HostState &host = GetParam();
    const std::vector<Case> &cases = Cases();
    const FpState original = ReadFpState();
    WriteFpState(kDefault);
    host.apply();
    const FpState applied = ReadFpState();
    const Tally tally = RunCases(cases, host.name);
    WriteFpState(original);

    // The state under test is the one intended.
    EXPECT_EQ(applied.mxcsr & kMxcsrControl, host.mxcsrControl) << Describe(applied);
    EXPECT_EQ(X87PrecisionBits(applied), host.x87Precision) << Describe(applied);
    Report(tally, host.name);
}

INSTANTIATE_TEST_SUITE_P(FpEnvironment, HostFpState, ::testing::ValuesIn(kHostStates),
                         [](const ::testing::TestParamInfo<HostState> &param) {
                             return std::string(param.param.name);
                         });

std::string ProcessId() {
#if defined(_WIN32)
    return std::to_string(GetCurrentProcessId());
#else
    return std::to_string(getpid());
#endif
}

// Loading a second copy of the plug-in, and unloading it, leave the loading
// thread's state alone: no start-up code of the plug-in's file may set the
// host's rounding, flushing, masks or x87 precision.
TEST(FpEnvironment, LoadingAndUnloadingKeepTheState) {
    namespace fs = std::filesystem;
    const fs::path original = wftest::PluginPath();
    const fs::path copy = fs::temp_directory_path() /
                          ("fp_environment_" + ProcessId() + "_" + original.filename().string());
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);

    const FpState saved = ReadFpState();
    const FpState hostState{0x3F80 | kMxcsrFlags, 0x0400 | 0x003F | kX87Precision24, kX87Flags};
    WriteFpState(hostState);
    const FpState before = ReadFpState();
    FpState loaded;
    bool entryPoint = false;
    {
        const wfhost::PluginLibrary library(copy.string());
        loaded = ReadFpState();
        entryPoint = library.entryPoint() != nullptr;
    }
    const FpState unloaded = ReadFpState();
    WriteFpState(saved);
    fs::remove(copy);

    EXPECT_TRUE(entryPoint);
    EXPECT_EQ(Describe(loaded), Describe(before));
    EXPECT_EQ(Describe(unloaded), Describe(before));
}

#if defined(_WIN32)
// A thread made with CreateThread starts with the x87 at 53 bits, unlike the
// main thread of a mingw-w64 program: evaluated there, in the thread's own
// initial state, every value is still that of the default state.
struct ThreadRun {
    const std::vector<Case> *cases;
    FpState initial;
    Tally tally;
};

DWORD WINAPI RunCasesOnNewThread(LPVOID argument) {
    ThreadRun &run = *static_cast<ThreadRun *>(argument);
    run.initial = ReadFpState();
    run.tally = RunCases(*run.cases, "CreateThreadInitialState");
    return 0;
}

TEST(FpEnvironment, CreateThreadInitialState) {
    ThreadRun run{&Cases(), {}, {}};
    HANDLE thread = CreateThread(nullptr, 0, RunCasesOnNewThread, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(X87PrecisionBits(run.initial), 53) << Describe(run.initial);
    Report(run.tally, "CreateThreadInitialState");
}
#endif

} // namespace

#else

TEST(FpEnvironment, NeedsX86) {
    GTEST_SKIP() << "the floating-point state tests read MXCSR and the x87 registers";
}

#endif
