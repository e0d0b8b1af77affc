// MPFR as the reference for sin, cos and exp: the correctly rounded double,
// and the error of an approximation, each computed far beyond double
// precision. Every thread has its own MPFR numbers; MPFR's exponent range is
// set per thread to that of binary64, so subnormal results round as IEEE
// arithmetic rounds them.
#ifndef WINDOWFUNCS_TESTS_MPFR_ORACLE_H
#define WINDOWFUNCS_TESTS_MPFR_ORACLE_H

#include <mpfr.h>

#include "expansions.h"
#include "functions.h"

namespace wftest {

// The double nearest f(x).
double CorrectlyRounded(Function f, double x);

// |f(x) / 2^exponent - approximation|, and the same divided by |f(x) / 2^exponent|.
struct Error {
    double absolute;
    double relative;
};
Error ErrorOf(Function f, double x, const windowfuncs::math::TripleDouble &approximation,
              int exponent);

// y = f(x), rounded to nearest at y's precision: MPFR's ternary value.
int Evaluate(Function f, mpfr_ptr y, mpfr_srcptr x);

// MPFR's widest exponent range while it lives, for values that may lie far
// outside binary64's; the thread's range before it comes back at its end.
class WidestExponentRange {
public:
    WidestExponentRange();
    ~WidestExponentRange();
    WidestExponentRange(const WidestExponentRange &) = delete;
    WidestExponentRange &operator=(const WidestExponentRange &) = delete;

private:
    mpfr_exp_t emin_;
    mpfr_exp_t emax_;
};

} // namespace wftest

#endif
