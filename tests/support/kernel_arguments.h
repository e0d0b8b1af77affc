// The arguments the kernels pass to sin, cos and exp, found by running the
// plug-in's own formulas (support/kernel_formulas.h) with functions that
// record every call: every row of the catalogue, every parameter it offers,
// every distance on a grid from 0 to the row's radius. Nothing here knows
// which row calls what, or with which parameters.
#ifndef WINDOWFUNCS_TESTS_KERNEL_ARGUMENTS_H
#define WINDOWFUNCS_TESTS_KERNEL_ARGUMENTS_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_maths.h"
#include "support/kernel_formulas.h"
#include "support/plugin_under_test.h"

namespace wftest {

// Each function's arguments, sorted, every one once.
struct KernelArguments {
    std::vector<double> sin;
    std::vector<double> cos;
    std::vector<double> exp;
};

namespace detail {

inline thread_local KernelArguments *recording = nullptr;

// The plug-in's functions, each call's argument noted first.
struct RecordingMaths {
    static double Sin(double x) {
        recording->sin.push_back(x);
        return windowfuncs::kernels::PluginMaths::Sin(x);
    }
    static double Cos(double x) {
        recording->cos.push_back(x);
        return windowfuncs::kernels::PluginMaths::Cos(x);
    }
    static double Exp(double x) {
        recording->exp.push_back(x);
        return windowfuncs::kernels::PluginMaths::Exp(x);
    }
};

} // namespace detail

// The distances are i / stepsPerSpacing for i from 0 up to the radius (its
// negatives give the same arguments, the kernels being even).
inline KernelArguments ArgumentsOfTheKernels(int stepsPerSpacing) {
    KernelArguments arguments;
    detail::recording = &arguments;
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        const Formula formula = FormulaOf<detail::RecordingMaths>(record->name);
        if (formula == nullptr) {
            throw std::runtime_error(std::string("no formula for the row ") + record->name);
        }
        for (const std::int16_t p : OfferedParams(*record)) {
            const int last = Kernel(*record, p).radius() * stepsPerSpacing;
            for (int i = 0; i < last; ++i) {
                formula(static_cast<double>(i) / stepsPerSpacing, p);
            }
        }
    }
    detail::recording = nullptr;
    for (std::vector<double> *xs : {&arguments.sin, &arguments.cos, &arguments.exp}) {
        std::sort(xs->begin(), xs->end());
        xs->erase(std::unique(xs->begin(), xs->end()), xs->end());
    }
    return arguments;
}

// The largest radius of any row at any parameter it offers.
inline int LargestRadius() {
    int largest = 0;
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        for (const std::int16_t p : OfferedParams(*record)) {
            largest = std::max(largest, static_cast<int>(Kernel(*record, p).radius()));
        }
    }
    return largest;
}

// The smallest and the largest argument of each function on a grid of
// 1/1024: the ranges the kernels need.
struct ArgumentRange {
    double low;
    double high;
};

struct KernelArgumentRanges {
    ArgumentRange sin;
    ArgumentRange cos;
    ArgumentRange exp;
};

inline KernelArgumentRanges RangesOfTheKernels() {
    const KernelArguments arguments = ArgumentsOfTheKernels(1024);
    const auto hull = [](const std::vector<double> &xs) {
        if (xs.empty()) {
            throw std::runtime_error("no kernel calls this function");
        }
        return ArgumentRange{xs.front(), xs.back()};
    };
    return {hull(arguments.sin), hull(arguments.cos), hull(arguments.exp)};
}

} // namespace wftest

#endif
