// A double's bit pattern and back: the tests compare results bit for bit.
#ifndef WINDOWFUNCS_TESTS_BITS_H
#define WINDOWFUNCS_TESTS_BITS_H

#include <bit>
#include <cstdint>

namespace wftest {

inline std::uint64_t Bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

inline double FromBits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

} // namespace wftest

#endif
