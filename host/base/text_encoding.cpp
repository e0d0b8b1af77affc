/*
 * Turns Shift-JIS bytes into UTF-8 through iconv, measures UTF-8 in terminal columns, and escapes
 * text for JSON and HTML. The two Shift-JIS functions share a scoped iconv descriptor but treat
 * bad input differently: ShiftJisToUtf8 gives up on the whole text, while ShownShiftJis marks the
 * bad byte and carries on. JsonQuote and HtmlEscape are one replacement loop with different
 * tables. No state outlives a call, since each conversion opens its own descriptor.
 */
#include "text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <iterator>
#include <utility>

#include "error.h"

namespace wfhost {
namespace {

// Owns one iconv descriptor for the length of a scope. A descriptor carries conversion state, so
// it serves one conversion at a time, and a copy would close it twice.
class IconvHandle {
public:
    IconvHandle() {
        // glibc knows code page 932 as CP932; other iconvs spell it SHIFT_JIS.
        for (const char *name : {"CP932", "SHIFT_JIS", "SJIS"}) {
            handle_ = iconv_open("UTF-8", name);
            if (handle_ != reinterpret_cast<iconv_t>(-1)) {
                return;
            }
        }
        // Throwing from the constructor means the destructor never runs, so iconv_close is not
        // handed the failure value -1.
        throw Error("this system's iconv cannot convert Shift-JIS (code page 932) text");
    }
    ~IconvHandle() { iconv_close(handle_); }
    IconvHandle(const IconvHandle &) = delete;
    IconvHandle &operator=(const IconvHandle &) = delete;
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_ = reinterpret_cast<iconv_t>(-1);
};

} // namespace

std::optional<std::string> ShiftJisToUtf8(std::string_view sjis) {
    IconvHandle converter;
    // iconv wants a pointer to mutable input, which a string_view cannot give, hence the copy.
    std::string input(sjis);
    // Room for four UTF-8 bytes per input byte, so that output space does not run out: a
    // half-width katakana is one byte in and three out. Three input bytes get 16 bytes of room.
    std::string output(input.size() * 4 + 4, '\0');
    char *in = input.data();
    std::size_t inLeft = input.size();
    char *out = output.data();
    std::size_t outLeft = output.size();
    // The second call, with no input, flushes what the converter still holds. A two-byte character
    // cut off at the end also makes the first call return -1, so truncated text gives nullopt and
    // not a partial result.
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) ||
        iconv(converter.get(), nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    // outLeft is the unused room: 'A' and one two-byte kana fill 4 of the 16 bytes, leaving 12, so
    // the string shrinks to 4.
    output.resize(output.size() - outLeft);
    return output;
}

namespace {

// The code point of the UTF-8 sequence at `at` in `utf8` (which iconv
// wrote, so it is well formed), and its length.
std::pair<char32_t, std::size_t> CodePoint(std::string_view utf8, std::size_t at) {
    // The lead byte tells the length, and 0x7F shifted right by it masks off the length bits. For
    // E3 81 82 the length is 3 and the mask 0x0F, giving 3, then 0xC1, then 0x3042.
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t code = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length && at + k < utf8.size(); ++k) {
        code = (code << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3FU);
    }
    return {code, length};
}

// Characters that change how a terminal or a page shows the text around
// them rather than show themselves: controls, and the marks that reorder
// text in both directions.
bool Unprintable(char32_t code) {
    // Tab and newline count as controls here too, so a label stays on one line. 0x7F to 0x9F takes
    // in delete and the second block of controls that some terminals obey.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0xFEFF;
}

void AppendEscaped(char32_t code, std::string &out) {
    char escaped[16];
    if (code < 0x80) {
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(code));
    } else {
        std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code));
    }
    out += escaped;
}

} // namespace

std::string ShownShiftJis(std::string_view sjis) {
    IconvHandle converter;
    std::string input(sjis);
    std::string utf8;
    char *in = input.data();
    std::size_t inLeft = input.size();
    char buffer[256];
    std::string invalid; // the byte iconv stopped at, escaped, in place
    // Each pass either drains a full buffer (E2BIG, after which the same input position is
    // resumed) or finishes the input or steps over one bad byte, so the loop ends.
    while (inLeft > 0) {
        char *out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, sizeof buffer - outLeft);
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte that starts no character of code page 932: shown as
            // itself, and the conversion goes on after it.
            iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
            // A NUL holds the place of the bad byte in the UTF-8 text while the byte itself waits
            // in `invalid`; the second loop takes the bytes out in the same order.
            utf8 += '\0';
            invalid.push_back(*in);
            ++in;
            --inLeft;
        }
    }
    std::string shown;
    std::size_t nextInvalid = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto [code, length] = CodePoint(utf8, at);
        if (code == 0 && nextInvalid < invalid.size()) {
            AppendEscaped(static_cast<unsigned char>(invalid[nextInvalid++]), shown);
        } else if (Unprintable(code)) {
            AppendEscaped(code, shown);
        } else {
            shown.append(utf8, at, length);
        }
        at += length;
    }
    return shown;
}

// Decodes each sequence and adds two columns for the wide ranges, one for everything else: U+3042
// counts two, half-width U+FF71 one. A sequence cut off at the end is decoded from the bytes there
// are and still counts.
std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t code = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) {
            code = lead & 0x07U;
            length = 4;
        } else if (lead >= 0xE0) {
            code = lead & 0x0FU;
            length = 3;
        } else if (lead >= 0xC0) {
            code = lead & 0x1FU;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3FU);
        }
        i += length;
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through unchanged.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

namespace {

struct Replacement {
    char c;
    const char *with;
};

// `text` with each character found in `replacements` replaced; every other
// character goes through `other`.
template <std::size_t N, typename Other>
std::string Replaced(std::string_view text, const Replacement (&replacements)[N], Other other) {
    std::string result;
    for (const char c : text) {
        // Each input character is looked up once and its replacement is never scanned again, so
        // '<' becomes "&lt;" without its ampersand being escaped in turn.
        const Replacement *found =
            std::find_if(std::begin(replacements), std::end(replacements),
                         [c](const Replacement &replacement) { return replacement.c == c; });
        if (found != std::end(replacements)) {
            result += found->with;
        } else {
            other(c, result);
        }
    }
    return result;
}

// Other control characters as \u00hh escapes, the rest as they are.
void AppendJsonCharacter(char c, std::string &out) {
    if (static_cast<unsigned char>(c) < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out += escape;
    } else {
        out += c;
    }
}

} // namespace

std::string JsonQuote(std::string_view utf8) {
    constexpr Replacement kEscapes[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\t', "\\t"}, {'\r', "\\r"}};
    return "\"" + Replaced(utf8, kEscapes, AppendJsonCharacter) + "\"";
}

// An apostrophe passes unchanged, so an attribute that receives this text has to be in double
// quotes.
std::string HtmlEscape(std::string_view utf8) {
    constexpr Replacement kEntities[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}};
    return Replaced(utf8, kEntities, [](char c, std::string &out) { out += c; });
}

} // namespace wfhost
