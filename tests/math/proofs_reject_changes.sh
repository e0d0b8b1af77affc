#!/usr/bin/env bash
# scripts/check-math-proofs must fail on a copy of the sources in which a
# constant is changed enough to break a bound the code states, and name that
# bound. Each case: the proof that runs (a script of tools/math-proofs), the
# file, a sed expression that changes it, and the failure the check must
# report.
#
#   proofs_reject_changes.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2

cases=(
    # exp's cubic coefficient off by 2^-30 of itself: 2^-61 at |r| = 2^-9.5.
    "exp_fast|src/math/polynomials.h|s/^    0x1.5555555555544p-3,$/    0x1.5555555555544p-3 * (1 + 0x1p-30),/|exp fast path: |exp(x) 2^-e - (y.hi + y.lo)|"
    # A stated bound below the derived one.
    "exp_fast|src/math/polynomials.h|s/kExpFastError = 0x1.8p-69;/kExpFastError = 0x1p-70;/|exp fast path: |exp(x) 2^-e - (y.hi + y.lo)|"
    # The rounding test's factor too small for the bound.
    "exp_fast|src/math/polynomials.h|s/kExpFastRoundingFactor = 1.0 + 0x1p-14;/kExpFastRoundingFactor = 1.0 + 0x1p-16;/|exp fast path: rounding factor"
    # sin's quintic coefficient off by 2^-20 of itself: 2^-56 of the result.
    "sin_cos_fast|src/math/polynomials.h|s#^    1.0 / 120.0,\$#    1.0 / 120.0 * (1 + 0x1p-20),#|sin/cos fast path, 0 < j < N: relative error"
    # pi/256's second part for the fast reduction off by 2^-58.
    "sin_cos_fast|src/math/tables.inc|s/kStepFast\[3\] = {0x1.921fb58p-7, -0x1.dde974p-34,/kStepFast[3] = {0x1.921fb58p-7, -0x1.dde975p-34,/|sin/cos fast path, 0 < j < N: relative error"
    # sin and cos's rounding factor too small for their bound.
    "sin_cos_fast|src/math/polynomials.h|s/kSinCosFastRoundingFactor = 1.0 + 0x1p-12;/kSinCosFastRoundingFactor = 1.0 + 0x1p-14;/|sin/cos fast path: rounding factor"
    # One table entry of 2^(j/256) off in its middle part by 2^-68.
    "exp_fast|src/math/tables.inc|s/{{0x1.0163da8p+0, \(-*0x1[.0-9a-f]*\)p-28, /{{0x1.0163da8p+0, \1p-28 + 0x1p-68, /|exp fast path: |exp(x) 2^-e - (y.hi + y.lo)|"
    # The accurate path's 1/3! off in its middle part by 2^-80: 2^-102 of
    # sin r at |r| = pi/512, where the result is 2^-7.3 or more.
    "sin_cos_accurate|src/math/tables.inc|s/^    {0x1.5555555555555p-3, 0x1.5555555555555p-57, /    {0x1.5555555555555p-3, 0x1.5555555555555p-57 + 0x1p-80, /|sin/cos accurate path, 0 < j < N: |sin(x) - (top.hi + top.lo)|"
    # The accurate paths' stated bound below the rounding of their last step.
    "exp_accurate|src/math/polynomials.h|s/kAccurateRelativeError = 0x1p-104;/kAccurateRelativeError = 0x1p-107;/|exp accurate path: |exp(x) 2^-e - (top.hi + top.lo)|"
    # NaN as the middle part of 2^(1/256): it must reach the bound and fail
    # it, not drop out of the maximum over the table.
    "exp_fast|src/math/tables.inc|s/{{0x1.0163da8p+0, 0x1.fb33356d84a67p-28,/{{0x1.0163da8p+0, __builtin_nan(\"\"),/|exp fast path: |exp(x) 2^-e - (y.hi + y.lo)|"
    # sin(pi/256)'s middle part 2^-6 (at j = 1 and N - 1, each a group of its
    # own): the error is then larger than the result there, which must fail
    # rather than give a negative relative error that drops out.
    "sin_cos_fast|src/math/tables.inc|s/{{0x1.921d1fcdec784p-7, 0x1.9878ebe836d9dp-61}/{{0x1.921d1fcdec784p-7, 0x1p-6}/|sin/cos fast path: every step j from 1 to N - 1 bounded"
    # NaN as the low part of 2^(1/256), which only the accurate path reads.
    "exp_accurate|src/math/tables.inc|s/0x1.fb33356d84a67p-28, -0x1.473248c816fffp-82}/0x1.fb33356d84a67p-28, __builtin_nan(\"\")}/|exp accurate path: |exp(x) 2^-e - (top.hi + top.lo)|"
    # The exact fallback counting one unit of error where exp's reduction
    # by k ln 2 leaves exp(r) > 1.4 of them.
    "exact|src/math/exact.h|s/kExpErrorPerStep = 2;/kExpErrorPerStep = 1;/|exact fallback, exp: r's error counts"
)

status=0
for entry in "${cases[@]}"; do
    IFS='|' read -r function file change _ <<<"$entry"
    expected=${entry#"$function|$file|$change|"}
    copy=$scratch/copy
    rm -rf "$copy"
    mkdir -p "$copy/src" "$copy/tools" "$copy/scripts"
    cp -r "$source_dir/src/math" "$copy/src/"
    cp -r "$source_dir/tools/math-proofs" "$copy/tools/"
    cp "$source_dir/scripts/check-math-proofs" "$copy/scripts/"
    sed -i "$change" "$copy/$file"
    if cmp -s "$source_dir/$file" "$copy/$file"; then
        echo "FAILED: '$change' changed nothing in $file"
        status=1
        continue
    fi
    output=$("$copy/scripts/check-math-proofs" "$function" 2>&1) && result=0 || result=$?
    if [ "$result" -eq 0 ] || ! grep -qF "FAILED  $expected" <<<"$output"; then
        echo "FAILED: with '$change' in $file the check gave status $result and did not report '$expected':"
        echo "$output"
        status=1
    else
        echo "ok: '$change' in $file: $(grep -F "FAILED  $expected" <<<"$output")"
    fi
done
exit $status
