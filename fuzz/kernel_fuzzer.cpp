// libFuzzer target for the plug-in's whole interface. The input is an index
// (4 bytes, little-endian), a parameter (2 bytes) and any number of
// distances (8 bytes each, raw doubles). For the index it checks the lookup
// rule; then for every row, with that parameter, it checks:
//   - create, getRadius, evaluate and destroy never crash, whatever p is;
//   - evaluate(x) and evaluate(-x) are the same bits, for any x;
//   - when p is one the row offers: exactly 0 at every |x| >= radius, and a
//     finite value at every finite x.
// Each raw distance is also folded into the row's support, so that most
// probes land where the kernel is not trivially zero.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/plugin_under_test.h"

namespace {

[[noreturn]] void Fail(const char *row, int p, double x, const char *what) {
    std::fprintf(stderr, "%s, p=%d, x=%a: %s\n", row, p, x, what);
    std::abort();
}

bool Offers(const WindowFuncPluginInfo &row, std::int16_t p) {
    return row.paramName == nullptr || (row.paramMin <= p && p <= row.paramMax);
}

void Probe(const wftest::Kernel &kernel, std::int16_t p, bool offered, std::int32_t radius,
           double x) {
    const char *name = kernel.record().name;
    const double value = kernel(x);
    if (wftest::Bits(value) != wftest::Bits(kernel(-x))) {
        Fail(name, p, x, "evaluate(x) and evaluate(-x) differ");
    }
    if (!offered) {
        return;
    }
    if (std::fabs(x) >= radius && value != 0.0) {
        Fail(name, p, x, "nonzero at or beyond the radius");
    }
    if (std::isfinite(x) && !std::isfinite(value)) {
        Fail(name, p, x, "not finite at a finite distance");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 6) {
        return -1; // not kept in the corpus
    }
    std::uint32_t index = 0;
    for (int i = 3; i >= 0; --i) {
        index = (index << 8) | data[i];
    }
    const auto p = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[4] | data[5] << 8));
    std::vector<double> distances;
    for (std::size_t at = 6; at + sizeof(double) <= size; at += sizeof(double)) {
        double x;
        std::memcpy(&x, data + at, sizeof x);
        distances.push_back(x);
    }

    // Enumerated once, the first time, as a host does on loading.
    static const wfhost::Catalogue catalogue = wftest::Plugin().catalogue();
    const GetWindowFuncPluginInfoFn entry = wftest::Plugin().entryPoint();
    const WindowFuncPluginInfo *looked = entry(index);
    const WindowFuncPluginInfo *expected = index < catalogue.size() ? catalogue[index] : nullptr;
    if (looked != expected || looked != entry(index)) {
        std::fprintf(stderr, "index %u: wrong lookup\n", index);
        std::abort();
    }

    for (const WindowFuncPluginInfo *row : catalogue) {
        const wftest::Kernel kernel(*row, p);
        if (!kernel.valid()) {
            Fail(row->name, p, 0.0, "create returned null");
        }
        const std::int32_t radius = kernel.radius();
        const bool offered = Offers(*row, p);
        if (offered && radius < 1) {
            Fail(row->name, p, 0.0, "radius below 1 for an offered parameter");
        }
        const double span = radius > 0 ? radius + 1.0 : 1.0;
        for (double x : {0.0, static_cast<double>(radius), std::nextafter(radius, 0.0),
                         std::nextafter(radius, HUGE_VAL)}) {
            Probe(kernel, p, offered, radius, x);
        }
        for (double x : distances) {
            Probe(kernel, p, offered, radius, x);
            if (std::isfinite(x)) {
                Probe(kernel, p, offered, radius, std::fmod(x, span));
            }
        }
    }
    return 0;
}
