/*
 * Computes reference values in four MPFR numbers that each thread builds once and overwrites on
 * every call. The first call of CorrectlyRounded or ErrorOf on a thread creates them and narrows
 * that thread's exponent range. Both then run Evaluate, which rounds under whatever range is
 * current; ErrorOf widens it for its own duration.
 */
#include "mpfr_oracle.h"

#include <mpfr.h>

#include <cmath>
#include <initializer_list>

namespace wftest {
namespace {

// When an approximation agrees to 125 bits, the subtraction cancels those and still leaves about
// 195 to measure the error with.
constexpr mpfr_prec_t kErrorBits = 320;

class ThreadNumbers {
public:
    ThreadNumbers() {
        // binary64: the smallest subnormal is 2^-1074 = 0.1b * 2^-1073.
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_init2(argument, 53);
        mpfr_init2(result, 53);
        mpfr_init2(precise, kErrorBits);
        mpfr_init2(difference, kErrorBits);
    }
    // MPFR keeps constants such as pi per thread; they go with the thread.
    ~ThreadNumbers() {
        // The list is variadic and ends at a null, which must have pointer type.
        mpfr_clears(argument, result, precise, difference, static_cast<mpfr_ptr>(nullptr));
        mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    }
    ThreadNumbers(const ThreadNumbers &) = delete;
    ThreadNumbers &operator=(const ThreadNumbers &) = delete;

    mpfr_t argument;
    mpfr_t result;
    mpfr_t precise;
    mpfr_t difference;
};

ThreadNumbers &Numbers() {
    thread_local ThreadNumbers numbers;
    return numbers;
}

} // namespace

int Evaluate(Function f, mpfr_ptr y, mpfr_srcptr x) {
    switch (f) {
    case Function::kSin:
        return mpfr_sin(y, x, MPFR_RNDN);
    case Function::kCos:
        return mpfr_cos(y, x, MPFR_RNDN);
    case Function::kExp:
        return mpfr_exp(y, x, MPFR_RNDN);
    }
    return 0;
}

WidestExponentRange::WidestExponentRange() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
}

WidestExponentRange::~WidestExponentRange() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
}

double CorrectlyRounded(Function f, double x) {
    ThreadNumbers &n = Numbers();
    mpfr_set_d(n.argument, x, MPFR_RNDN);
    const int inexact = Evaluate(f, n.result, n.argument);
    // Evaluate rounds to 53 bits even where binary64 has fewer: from 2^-1060 up to 2^-1059 it
    // keeps 15. The ternary value tells which way that first rounding went, so the second one does
    // not round twice.
    mpfr_subnormalize(n.result, inexact, MPFR_RNDN);
    return mpfr_get_d(n.result, MPFR_RNDN);
}

Error ErrorOf(Function f, double x, const windowfuncs::math::TripleDouble &approximation,
              int exponent) {
    // Must precede the widening: a thread's first call sets the binary64 range in the constructor
    // and would undo it.
    ThreadNumbers &n = Numbers();
    // The scaled value may lie far outside the range of binary64.
    const WidestExponentRange wide;
    mpfr_set_d(n.argument, x, MPFR_RNDN);
    Evaluate(f, n.precise, n.argument);
    mpfr_mul_2si(n.precise, n.precise, -exponent, MPFR_RNDN);
    mpfr_set(n.difference, n.precise, MPFR_RNDN);
    for (const double part : {approximation.hi, approximation.mid, approximation.lo}) {
        mpfr_sub_d(n.difference, n.difference, part, MPFR_RNDN);
    }
    mpfr_abs(n.difference, n.difference, MPFR_RNDN);
    // Read before the division reuses the same number.
    const double absolute = mpfr_get_d(n.difference, MPFR_RNDN);
    mpfr_div(n.difference, n.difference, n.precise, MPFR_RNDN);
    mpfr_abs(n.difference, n.difference, MPFR_RNDN);
    const double relative = mpfr_get_d(n.difference, MPFR_RNDN);
    return {absolute, relative};
}

} // namespace wftest
