// Every 8-bit output sample of the resampler is pinned: a table of resizes
// of small generated pictures (resample_reference.h), each with the FNV-1a
// hash of the samples the resampler gave when the table was made. Any change
// to the weights, the order of the arithmetic, the rounding or the alpha
// handling moves a hash.
#include <gtest/gtest.h>

#include <string>

#include "resample_reference.h"

namespace wfhost::test {
namespace {

constexpr Reference kReferences[] = {
#include "resample_reference_hashes.inc"
};

TEST(ResampleReference, EightBitSamplesAreUnchanged) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    for (const Reference &reference : kReferences) {
        SCOPED_TRACE(std::string(reference.kernel) + " " + std::to_string(reference.channels) +
                     "ch to " + std::to_string(reference.width) + "x" +
                     std::to_string(reference.height) + (reference.linear ? " linear" : ""));
        Reference now = reference;
        now.hash = ReferenceHash(catalogue, reference);
        EXPECT_EQ(now.hash, reference.hash)
            << "now " << ReferenceRow(now) << " (scripts/regenerate writes the table anew)";
    }
}

} // namespace
} // namespace wfhost::test
