// Text helpers: the plug-in's parameter labels are Shift-JIS (code page 932);
// everything the host prints is UTF-8.
#ifndef WFHOST_TEXT_ENCODING_H
#define WFHOST_TEXT_ENCODING_H

#include <optional>
#include <string>
#include <string_view>

namespace wfhost {

// Converts NUL-terminated Shift-JIS text to UTF-8 with iconv. Returns nullopt
// when the bytes are not valid code page 932; throws Error when this system's
// iconv has no Shift-JIS converter at all.
std::optional<std::string> ShiftJisToUtf8(std::string_view sjis);

// Shift-JIS text as it may be shown, in UTF-8: what converts is converted;
// a byte that is not code page 932 is shown as \xNN, and so is every
// control character (\u{NNNN} for those beyond ASCII, and for the marks
// that reorder text), so that no label can drive a terminal or a page.
std::string ShownShiftJis(std::string_view sjis);

// Columns that UTF-8 text takes on a terminal (East Asian wide characters
// count two), for aligning tables.
std::size_t DisplayWidth(std::string_view utf8);

// `text` with ASCII letters in lower case, for names compared in any case.
std::string AsciiLower(std::string_view text);

std::string JsonQuote(std::string_view utf8);
std::string HtmlEscape(std::string_view utf8);

} // namespace wfhost

#endif
