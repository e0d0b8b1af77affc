/*
 * Keeps a per-thread note of the plug-in call under way and shields the host's floating-point
 * state from it. A PluginCall fills in the call site and saves the state when built; finish or the
 * destructor compares, restores, keeps the first change and clears the site. The rest turns those
 * notes into text, in two forms: one built on std::string for ordinary code, and one that uses
 * only caller buffers and plain arithmetic, for signal handlers.
 */
#include "plugin_call.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "windowfuncs.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// The asm syntax is that of GCC and Clang, and the instructions exist only on x86.
#define WFHOST_READS_FP_STATE 1
#endif

namespace wfhost {
namespace {

thread_local PluginCallSite tOwnSite;
// Null means that the thread records into tOwnSite.
thread_local PluginCallSite *tSite = nullptr;
thread_local std::optional<FpChange> tFirstChange;

FpState ReadFpState() noexcept {
    // Without the asm both fields stay zero, so the states before and after a call compare equal
    // and no change is recorded.
    FpState state;
#if defined(WFHOST_READS_FP_STATE)
    asm volatile("stmxcsr %0" : "=m"(state.mxcsr) : : "memory");
    asm volatile("fnstcw %0" : "=m"(state.x87Control) : : "memory");
#endif
    return state;
}

void WriteFpState(const FpState &state) noexcept {
#if defined(WFHOST_READS_FP_STATE)
    asm volatile("ldmxcsr %0" : : "m"(state.mxcsr) : "memory");
    asm volatile("fldcw %0" : : "m"(state.x87Control) : "memory");
#else
    static_cast<void>(state);
#endif
}

// The call's name as the interface names it, and whether it shows an
// argument.
struct CallName {
    const char *name;
    bool argument;
};

CallName NameOf(PluginCallKind kind) {
    switch (kind) {
    case PluginCallKind::None:
        return {"no call", false};
    case PluginCallKind::Load:
        return {"loading the plug-in", false};
    case PluginCallKind::Entry:
        return {WINDOWFUNCS_ENTRY_POINT, true};
    case PluginCallKind::Create:
        return {"create", true};
    case PluginCallKind::Evaluate:
        return {"evaluate", true};
    case PluginCallKind::Radius:
        return {"getRadius", false};
    case PluginCallKind::Destroy:
        return {"destroy", false};
    case PluginCallKind::ReadRecord:
        return {"reading the record", false};
    case PluginCallKind::ReadName:
        return {"reading its name", false};
    case PluginCallKind::ReadLabel:
        return {"reading its parameter label", false};
    }
    // Reached only for a value outside the enumeration, such as one read from damaged memory.
    return {"an unknown call", false};
}

// Appends `text` to `out` of `size` bytes, which holds `used` already.
void Append(char *out, std::size_t size, std::size_t &used, const char *text) {
    // One byte is held back for the NUL, so long text is cut rather than overrun: with size 8,
    // "evaluate" becomes "evaluat". The size must be at least 1.
    while (*text != '\0' && used + 1 < size) {
        out[used++] = *text++;
    }
    out[used] = '\0';
}

// `value` exactly, as C writes it with %a ("-0x1.8p+3"), into `out` (at
// least 40 bytes), from its bits alone.
void HexadecimalText(double value, char *out) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::size_t at = 0;
    if ((bits >> 63) != 0) {
        out[at++] = '-';
    }
    // The exponent is stored with 1023 added: -12 is -1.5 times 2 to the 3, so its field holds
    // 1026 and the power comes out as 3.
    const auto exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFULL;
    const auto put = [&](const char *text) {
        while (*text != '\0') {
            out[at++] = *text++;
        }
    };
    if (exponent == 0x7FF) {
        put(fraction == 0 ? "inf" : "nan");
        out[at] = '\0';
        return;
    }
    put(exponent == 0 ? "0x0" : "0x1");
    if (fraction != 0) {
        out[at++] = '.';
        for (int nibble = 12; nibble > 0 && fraction != 0; --nibble) {
            out[at++] = "0123456789abcdef"[(fraction >> 48) & 0xF];
            fraction = (fraction << 4) & 0xFFFFFFFFFFFFFULL;
        }
    }
    char power[24];
    // Field 0 covers both zero and the subnormals. Shifting out the sign bit lets -0.0 count as
    // zero, with power 0; subnormals share the fixed power -1022.
    DecimalText(exponent == 0 ? (bits << 1 == 0 ? 0 : -1022) : exponent - 1023, power);
    out[at++] = 'p';
    // DecimalText writes a sign only for negative values, and %a shows one in both cases.
    if (power[0] != '-') {
        out[at++] = '+';
    }
    put(power);
    out[at] = '\0';
}

// What the MXCSR bits that changed mean, for people.
std::string MxcsrMeaning(std::uint32_t before, std::uint32_t after) {
    std::string meaning;
    const auto add = [&](const char *text) {
        meaning += (meaning.empty() ? "" : ", ") + std::string(text);
    };
    const std::uint32_t changed = before ^ after;
    if ((changed & 0x1F80U) != 0) {
        // Only the mask bits that changed are looked at. From 1F80 to 1F00 the changed bit is
        // 0080, now clear, so exceptions were unmasked. If some bits were set and others cleared,
        // the text says masked.
        add((after & 0x1F80U & changed) != 0 ? "exceptions masked" : "exceptions unmasked");
    }
    if ((changed & 0x6000U) != 0) {
        add("rounding mode changed");
    }
    if ((changed & 0x8040U) != 0) {
        add("flush to zero or denormals are zero changed");
    }
    // These flags are sticky: ordinary arithmetic sets them, for example on an inexact result, and
    // they stay set until cleared.
    if ((changed & 0x003FU) != 0) {
        add("exception flags changed");
    }
    return meaning;
}

} // namespace

void DecimalText(std::int64_t value, char *out) {
    char digits[24];
    std::size_t count = 0;
    // Negation is done unsigned because the lowest int64 has no positive counterpart; there the
    // subtraction wraps to 9223372036854775808, the right magnitude.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Digits come out lowest first, so 305 is stored as 5, 0, 3 and written backwards below. The
    // do loop gives zero its one digit.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t at = 0;
    if (value < 0) {
        out[at++] = '-';
    }
    while (count > 0) {
        out[at++] = digits[--count];
    }
    out[at] = '\0';
}

const char *CrashSignalName(int signal) {
    struct Named {
        int signal;
        const char *name;
    };
    // A constant table needs no allocation or lock, which is what lets a signal handler search it.
    static constexpr Named kNames[] = {
#if !defined(_WIN32)
        {SIGSEGV, "SIGSEGV"},
        {SIGBUS, "SIGBUS"},
        {SIGFPE, "SIGFPE"},
        {SIGILL, "SIGILL"},
        {SIGABRT, "SIGABRT"},
        {SIGTRAP, "SIGTRAP"},
        {SIGSYS, "SIGSYS"},
        {SIGKILL, "SIGKILL"},
        {SIGTERM, "SIGTERM"},
        {SIGINT, "SIGINT"},
        {SIGPIPE, "SIGPIPE"},
#else
        {SIGSEGV, "SIGSEGV"},
        {SIGFPE, "SIGFPE"},
        {SIGILL, "SIGILL"},
        {SIGABRT, "SIGABRT"},
#endif
    };
    for (const Named &named : kNames) {
        if (named.signal == signal) {
            return named.name;
        }
    }
    return nullptr;
}

std::string SignalName(int signal) {
    const char *name = CrashSignalName(signal);
    return name != nullptr ? name : "signal " + std::to_string(signal);
}

const char *KeptForever(const std::string &text) {
    // Never destroyed: a signal handler may read the text at any moment,
    // exit included.
    static std::set<std::string> *kept = new std::set<std::string>;
    static std::mutex guard;
    const std::lock_guard<std::mutex> lock(guard);
    // A set never moves its elements, so the pointer stays good through later inserts. Equal text
    // finds the element already there.
    return kept->insert(text).first->c_str();
}

bool IsPluginOperation(PluginCallKind kind) {
    return kind == PluginCallKind::Entry || kind == PluginCallKind::Create ||
           kind == PluginCallKind::Evaluate || kind == PluginCallKind::Radius ||
           kind == PluginCallKind::Destroy;
}

PluginCallSite &CurrentCallSite() {
    return tSite != nullptr ? *tSite : tOwnSite;
}

// The caller must keep `site` alive until it chooses another. A PluginCall already under way keeps
// the site it started with.
void RecordCallsIn(PluginCallSite *site) {
    tSite = site;
}

std::string DescribeCall(PluginCallKind kind, std::int64_t argument, double x) {
    const CallName call = NameOf(kind);
    if (!IsPluginOperation(kind)) {
        return call.name;
    }
    std::string text = std::string(call.name) + "(";
    if (kind == PluginCallKind::Evaluate) {
        char number[32];
        // Seventeen significant digits are enough to tell any two doubles apart, and 32 bytes hold
        // the longest such number.
        std::snprintf(number, sizeof number, "%.17g", x);
        text += number;
    } else if (call.argument) {
        text += std::to_string(argument);
    }
    return text + ")";
}

void DescribeCallSafely(PluginCallKind kind, std::int64_t argument, double x, char *out,
                        std::size_t size) {
    std::size_t used = 0;
    // Gives a valid empty string from the start, so `size` must not be zero.
    out[0] = '\0';
    const CallName call = NameOf(kind);
    Append(out, size, used, call.name);
    if (!IsPluginOperation(kind)) {
        return;
    }
    Append(out, size, used, "(");
    char number[40];
    if (kind == PluginCallKind::Evaluate) {
        // snprintf is not async-signal-safe, so the distance is formatted from its bits instead.
        HexadecimalText(x, number);
        Append(out, size, used, number);
    } else if (call.argument) {
        DecimalText(argument, number);
        Append(out, size, used, number);
    }
    Append(out, size, used, ")");
}

std::string FpChange::text() const {
    char numbers[96];
    std::string what = DescribeCall(kind, argument, x) + " changed ";
    if (before.mxcsr != after.mxcsr) {
        std::snprintf(numbers, sizeof numbers, "MXCSR from %04" PRIX32 " to %04" PRIX32,
                      before.mxcsr, after.mxcsr);
        what += numbers + (" (" + MxcsrMeaning(before.mxcsr, after.mxcsr) + ")");
    }
    if (before.x87Control != after.x87Control) {
        // The joining word appears only when an MXCSR part came before it; otherwise the sentence
        // runs straight on from "changed".
        std::snprintf(numbers, sizeof numbers, "%sthe x87 control word from %04X to %04X",
                      before.mxcsr != after.mxcsr ? " and " : "",
                      static_cast<unsigned>(before.x87Control),
                      static_cast<unsigned>(after.x87Control));
        what += numbers;
    }
    return what;
}

std::optional<FpChange> TakeFpChange() {
    return std::exchange(tFirstChange, std::nullopt);
}

bool GuardsFpState() {
#if defined(WFHOST_READS_FP_STATE)
    return true;
#else
    return false;
#endif
}

PluginCall::PluginCall(PluginCallKind kind, const char *subject, std::int64_t argument, double x)
    : site_(CurrentCallSite()) {
    // The argument is worked out before the state is read: no arithmetic
    // of the host's may fall inside the call's window.
    Pin(x);
    site_.subject = subject;
    site_.argument = argument;
    site_.x = x;
    site_.calls = site_.calls + 1;
    // The kind is written after the fields it describes, so a signal handler that finds a call
    // under way in an idle site also finds its details filled in.
    site_.kind = kind;
    // Read last, so that the host's own bookkeeping stays outside the window being compared.
    before_ = ReadFpState();
}

PluginCall::~PluginCall() {
    end();
}

void PluginCall::end() noexcept {
    // finish normally gets here first and the destructor second, which then does nothing. When an
    // exception skips finish, the destructor does the restoring.
    if (ended_) {
        return;
    }
    ended_ = true;
    const FpState after = ReadFpState();
    // The whole MXCSR is compared, sticky flags included, so a plug-in that merely raises a new
    // flag counts as having changed the state.
    if (!(after == before_)) {
        WriteFpState(before_);
        // Later changes are still undone but not kept: the first one stays until TakeFpChange
        // collects it.
        if (!tFirstChange) {
            tFirstChange = FpChange{site_.kind, site_.argument, site_.x, before_, after};
        }
    }
    // Cleared after the change is recorded, because FpChange copies the kind from the site.
    site_.kind = PluginCallKind::None;
}

} // namespace wfhost
