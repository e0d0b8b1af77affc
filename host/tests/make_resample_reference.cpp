// Writes resample_reference_hashes.inc: every case of the resize reference
// table (resample_reference.h) with the hash the resampler gives it now.
//
//   make_resample_reference <plug-in file> > resample_reference_hashes.inc
#include <cstdio>
#include <exception>

#include "resample_reference.h"

// Loads the plug-in named on the command line and hashes one resize for each combination of
// kernel, 1 to 4 channels, size and linear light off or on. Rows go to standard output as soon as
// they are computed, while messages go to standard error so that they stay out of the redirected
// file. The exit status is 2 for a wrong argument count and 1 for an exception, after which the
// rows already printed are only part of the table.
int main(int argc, char **argv) {
    using namespace wfhost::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_resample_reference <plug-in file>\n");
        return 2;
    }
    try {
        const wfhost::PluginLibrary library(argv[1]);
        const wfhost::Catalogue catalogue = library.catalogue();
        std::printf("// Written by make_resample_reference (scripts/regenerate): the hash of "
                    "every\n// resize of the reference table, with the resampler as it was "
                    "then.\n");
        for (const char *kernel : kReferenceKernels) {
            for (int channels = 1; channels <= 4; ++channels) {
                for (const ReferenceSize &size : kReferenceSizes) {
                    for (const bool linear : {false, true}) {
                        // The hash starts as 0 because ReferenceHash takes the case itself; it
                        // must be filled in before ReferenceRow formats the row.
                        Reference reference{kernel, channels, size.width, size.height, linear, 0};
                        reference.hash = ReferenceHash(catalogue, reference);
                        std::printf("%s\n", ReferenceRow(reference).c_str());
                    }
                }
            }
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make_resample_reference: %s\n", error.what());
        return 1;
    }
    return 0;
}
