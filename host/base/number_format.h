// Numbers as the host prints them: exactly for machines, briefly for people.
#ifndef WFHOST_NUMBER_FORMAT_H
#define WFHOST_NUMBER_FORMAT_H

#include <cstdint>
#include <string>

namespace wfhost {

// Shortest decimal text that reads back as the same double.
std::string FormatDouble(double value);
// A compact rendering with `digits` significant digits, for people.
std::string FormatShort(double value, int digits = 4);
// Exactly `digits` significant digits, trailing zeros kept ("1.000",
// "0.4053", "2.500e-05"), so that a column of figures reads alike.
std::string FormatSignificant(double value, int digits);
// A byte count with one decimal, in mebibytes from 1 MiB up ("12.5 MiB"),
// in kibibytes from 1 KiB ("100.0 KiB"), and in bytes below ("1 byte",
// "512 bytes"), so that a small figure never reads 0.0.
std::string FormatMemorySize(std::uint64_t bytes);

} // namespace wfhost

#endif
