// The resize reference table: small generated pictures resized with a few
// kernels to a few sizes, each result's 8-bit samples reduced to an FNV-1a
// hash. resample_reference_hashes.inc holds the hashes that
// make_resample_reference wrote (scripts/regenerate runs it), and
// resample_reference_test checks that the resampler still gives them.
#ifndef WFHOST_TESTS_RESAMPLE_REFERENCE_H
#define WFHOST_TESTS_RESAMPLE_REFERENCE_H

#include <cstdint>
#include <string>

#include "options.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "wfhost_test_support.h"

namespace wfhost::test {

// Noise with hard edges, extremes and (for alpha) fully transparent,
// opaque and partly transparent areas, so that ringing is clamped at both
// ends and premultiplication matters.
inline Image ReferencePicture(int channels) {
    return MakeImage(29, 19, channels, 8, [channels](int x, int y, int c) {
        std::uint32_t h = static_cast<std::uint32_t>(x * 7919 + y * 104729 + c * 1299709);
        h ^= h >> 13;
        h *= 0x5bd1e995U;
        h ^= h >> 15;
        const bool alpha = (channels == 2 || channels == 4) && c == channels - 1;
        if (alpha) {
            if (x < 6) {
                return 0U;
            }
            return x < 12 ? 255U : h % 256U;
        }
        if (y < 5) {
            return (x / 3) % 2 == 0 ? 255U : 0U;
        }
        return h % 256U;
    });
}

inline std::uint64_t Fnv1a(const Image &image) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < image.sampleCount(); ++i) {
        hash = (hash ^ image.sample(i)) * 1099511628211ULL;
    }
    return hash;
}

struct Reference {
    const char *kernel;
    int channels;
    int width;
    int height;
    bool linear;
    std::uint64_t hash;
};

// The table's cases: every kernel, channel count, size and light (gamma or
// linear), in this order.
inline constexpr const char *kReferenceKernels[] = {"Lanczos", "Bilinear", "Bicubic:-4",
                                                    "Gaussian:5", "Spline36"};
struct ReferenceSize {
    int width;
    int height;
};
// Smaller, larger, narrower and taller than the 29 x 19 picture.
inline constexpr ReferenceSize kReferenceSizes[] = {{13, 8}, {61, 44}, {29, 7}, {7, 41}};

// The hash of the reference picture with `channels` resized as `reference`
// says (its own hash aside), three threads at work.
inline std::uint64_t ReferenceHash(const Catalogue &catalogue, const Reference &reference) {
    const ResamplingKernel kernel(catalogue, ParseKernelChoice(reference.kernel));
    ResampleOptions options;
    options.linear = reference.linear;
    options.threads = 3;
    return Fnv1a(Resize(ReferencePicture(reference.channels), reference.width, reference.height,
                        kernel, options));
}

// The case as a row of resample_reference_hashes.inc.
inline std::string ReferenceRow(const Reference &reference) {
    return "    {\"" + std::string(reference.kernel) + "\", " + std::to_string(reference.channels) +
           ", " + std::to_string(reference.width) + ", " + std::to_string(reference.height) + ", " +
           (reference.linear ? "true" : "false") + ", " + std::to_string(reference.hash) + "ULL},";
}

} // namespace wfhost::test

#endif
