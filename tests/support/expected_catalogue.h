// The catalogue the plug-in must hand out, row by row: the one place in the
// tests that states its names, labels, ranges, defaults and radius rules.
// Every other test finds records by name or by property.
#ifndef WINDOWFUNCS_TESTS_EXPECTED_CATALOGUE_H
#define WINDOWFUNCS_TESTS_EXPECTED_CATALOGUE_H

#include <algorithm>
#include <cstdint>
#include <string>

namespace wftest {

struct ExpectedRecord {
    const char *name;
    const char *labelBytes; // Shift-JIS, or null for a record without a parameter
    const char *labelUtf8;  // the same label in UTF-8, as wfhost prints it
    std::int16_t paramMin;
    std::int16_t paramMax;
    std::int32_t paramDefault;
    std::int32_t (*radius)(int p); // of a state made with p, in range or not
};

// Labels: "radius", "sharp", "radius", "blur".
inline constexpr ExpectedRecord kExpectedCatalogue[] = {
    {"Lanczos", "\x94\xBC\x8C\x61", "半径", 1, 8, 3, [](int p) { return p; }},
    {"Bilinear", nullptr, nullptr, 0, 0, 0, [](int) { return 1; }},
    {"Bicubic", "\x83\x56\x83\x83\x81\x5B\x83\x76", "シャープ", -4, 8, 2, [](int) { return 2; }},
    {"BlackmanSinc", "\x94\xBC\x8C\x61", "半径", 1, 8, 4, [](int p) { return p; }},
    {"Gaussian", "\x82\xDA\x82\xA9\x82\xB5", "ぼかし", 1, 24, 12,
     [](int p) { return std::max((p + 5) / 6, 1); }},
    {"Spline16", nullptr, nullptr, 0, 0, 0, [](int) { return 2; }},
    {"Spline36", nullptr, nullptr, 0, 0, 0, [](int) { return 3; }},
};

// The names in catalogue order, separated by ", ".
inline std::string ExpectedNames() {
    std::string names;
    for (const ExpectedRecord &record : kExpectedCatalogue) {
        names += (names.empty() ? "" : ", ") + std::string(record.name);
    }
    return names;
}

} // namespace wftest

#endif
