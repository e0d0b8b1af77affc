// Every call into a plug-in goes through PluginCall, which does two things
// for the host's safety:
//   - it records which call is under way (its kind, what it is for and its
//     argument) in the calling thread's call site, plain data that a
//     signal handler, or the parent of a process checking the plug-in, can
//     read when the call never returns;
//   - it saves the calling thread's floating-point state (MXCSR, and the x87
//     control word on x86) before the call and puts it back after it, so
//     that a plug-in that changes the rounding mode or unmasks an exception
//     cannot move the host's values or another plug-in's; a change is kept
//     for whoever checks the plug-in (TakeFpChange).
#ifndef WFHOST_PLUGIN_CALL_H
#define WFHOST_PLUGIN_CALL_H

#include <cstdint>
#include <optional>
#include <string>

namespace wfhost {

enum class PluginCallKind : std::uint8_t {
    None, // no call under way
    Load, // loading the file (its initialisers run)
    Entry,
    Create,
    Evaluate,
    Radius,
    Destroy,
    ReadRecord, // reading a record's fields
    ReadName,   // reading the bytes of a record's name
    ReadLabel,  // reading the bytes of a parameter label
};

// The call under way in one thread. Written before a call and cleared after
// it; `subject` points at text that is never freed (or is null).
struct PluginCallSite {
    volatile PluginCallKind kind = PluginCallKind::None;
    const char *volatile subject = nullptr; // "Lanczos:3", or null
    volatile std::int64_t argument = 0;     // the index of entry, the p of create
    volatile double x = 0.0;                // the distance of evaluate
    volatile std::uint64_t calls = 0;       // calls made so far through this site
};

// A copy of `text` that lives as long as the process, for a call site's
// subject; the same text gives the same copy.
const char *KeptForever(const std::string &text);

// The calling thread's call site: its own, unless RecordCallsIn chose
// another for it.
PluginCallSite &CurrentCallSite();
// Makes the calling thread record its calls in `site` (memory that another
// process can read, say); null goes back to the thread's own.
void RecordCallsIn(PluginCallSite *site);

// Whether `kind` is a call of one of the plug-in's functions (rather than a
// read of its data, or loading it).
bool IsPluginOperation(PluginCallKind kind);

// "create(3)", "evaluate(0.25)", "GetWindowFuncPluginInfo(2)": the call as
// the user reads it, with its argument; "reading its name" for the rest.
std::string DescribeCall(PluginCallKind kind, std::int64_t argument, double x);
// The same into `out` (at most `size` bytes with its NUL), with only
// async-signal-safe work, for signal handlers: evaluate's distance is
// written exactly, in hexadecimal ("evaluate(0x1.08p-1)").
void DescribeCallSafely(PluginCallKind kind, std::int64_t argument, double x, char *out,
                        std::size_t size);

// "SIGSEGV", or "signal 42" for one without a name here; the names of the
// signals that end a crashed process come from a table, for signal
// handlers.
std::string SignalName(int signal);
const char *CrashSignalName(int signal); // null for others
// `value` in decimal into `out` (at least 24 bytes), async-signal-safe.
void DecimalText(std::int64_t value, char *out);

// The floating-point control state that a call must leave as it found it.
struct FpState {
    std::uint32_t mxcsr = 0;
    std::uint16_t x87Control = 0;
    bool operator==(const FpState &) const = default;
};

// What one call did to the state, the first time a call in this thread
// changed it.
struct FpChange {
    PluginCallKind kind = PluginCallKind::None;
    std::int64_t argument = 0;
    double x = 0.0;
    FpState before;
    FpState after;
    // "create(3) changed MXCSR from 1F80 to 1F00 (exceptions unmasked)".
    std::string text() const;
};

// The first change a plug-in call made to the floating-point state in this
// thread since the last take, and forgets it.
std::optional<FpChange> TakeFpChange();

// Whether this build reads and restores the floating-point state (x86 with
// GCC or Clang; elsewhere calls are made as they are).
bool GuardsFpState();

// One call into a plug-in, from construction to finish(): the call site
// says what it is, and the floating-point state is saved and put back.
class PluginCall {
public:
    PluginCall(PluginCallKind kind, const char *subject, std::int64_t argument, double x = 0.0);
    ~PluginCall();
    PluginCall(const PluginCall &) = delete;
    PluginCall &operator=(const PluginCall &) = delete;

    // Ordered after the state is saved: pass every argument through it.
    template <typename T>
    T pinned(T value) const noexcept {
        Pin(value);
        return value;
    }
    // Puts the state back, keeps a change for TakeFpChange, clears the
    // site; `result` is ordered before all of it.
    template <typename T>
    T finish(T result) noexcept {
        Pin(result);
        end();
        Pin(result);
        return result;
    }
    void finish() noexcept { end(); }

private:
    template <typename T>
    static void Pin(T &value) noexcept {
#if defined(__GNUC__) || defined(__clang__)
        asm volatile("" : "+m"(value) : : "memory");
#else
        static_cast<void>(value);
#endif
    }
    void end() noexcept;

    PluginCallSite &site_;
    FpState before_;
    bool ended_ = false;
};

} // namespace wfhost

#endif
