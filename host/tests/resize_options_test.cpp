// How resize turns what users write into sizes, and how many threads it
// takes by default.
#include <gtest/gtest.h>

#include <sched.h>
#include <string>
#include <vector>

#include "command_line.h"
#include "options.h"
#include "parallel.h"
#include "target_size.h"

namespace wfhost::test {
namespace {

// Sizes are checked in two separate steps: ParseSize turns text into a SizeRequest, and TargetSize
// turns a request and a source size into output pixels. The helpers Fit, Exact and Scale build
// requests directly, so the TargetSize table does not depend on the parser. Input that cannot be
// read must throw UsageError, while a well-formed request with an impossible result must throw
// SizeError. The thread test stands apart: it changes the calling thread's CPU affinity and puts
// it back at its end.
SizeRequest Fit(std::optional<int> width, std::optional<int> height, bool noEnlarge = false) {
    SizeRequest request;
    request.kind = SizeRequest::Kind::Fit;
    request.width = width;
    request.height = height;
    request.noEnlarge = noEnlarge;
    return request;
}

SizeRequest Exact(int width, int height, bool noEnlarge = false) {
    SizeRequest request = Fit(width, height, noEnlarge);
    request.kind = SizeRequest::Kind::Exact;
    return request;
}

SizeRequest Scale(double scale, bool noEnlarge = false) {
    // The kind is left at its default, so the scale cases below rely on that default meaning a
    // scale.
    SizeRequest request;
    request.scale = scale;
    request.noEnlarge = noEnlarge;
    return request;
}

TEST(TargetSize, EveryKindOfRequest) {
    struct Case {
        const char *what;
        SizeRequest request;
        int width, height;       // the source
        int outWidth, outHeight; // expected
    };
    // A fit uses the smaller of the two ratios: 3000x4000 in 800x600 gives min(0.267, 0.15) =
    // 0.15, so 450x600. Halves round up, as 5x3 at 0.5 is 2.5x1.5 and becomes 3x2. Without
    // enlarging, a fit keeps its shape, but an exact size is capped side by side: 800x200 from
    // 400x300 gives 400x200.
    const Case cases[] = {
        {"half", Scale(0.5), 4000, 3000, 2000, 1500},
        {"scale rounds to nearest", Scale(0.5), 5, 3, 3, 2},
        {"box of the same shape", Fit(800, 600), 4000, 3000, 800, 600},
        {"portrait in a landscape box", Fit(800, 600), 3000, 4000, 450, 600},
        {"wide picture in the box", Fit(800, 600), 1000, 100, 800, 80},
        {"width alone", Fit(800, std::nullopt), 4000, 3000, 800, 600},
        {"height alone", Fit(std::nullopt, 600), 4000, 3000, 800, 600},
        {"box larger than the picture enlarges", Fit(800, 600), 400, 300, 800, 600},
        {"a line stays at least a pixel thick", Fit(100, 100), 10000, 3, 100, 1},
        {"exact ignores the shape", Exact(800, 600), 3000, 4000, 800, 600},
        {"no-enlarge keeps a picture that fits", Fit(800, 600, true), 400, 300, 400, 300},
        {"no-enlarge still shrinks", Fit(800, 600, true), 1600, 600, 800, 300},
        {"no-enlarge caps a scale", Scale(2.0, true), 400, 300, 400, 300},
        {"no-enlarge caps each exact side", Exact(800, 200, true), 400, 300, 400, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TargetSize(c.request, c.width, c.height), std::pair(c.outWidth, c.outHeight));
    }
    // Here both sides, 0.008 and 0.006, would round to nothing, unlike the thin line above, where
    // only one does. In the next check the width asks for a factor of 100,000, which makes the
    // height 3,000,000.
    EXPECT_THROW(TargetSize(Scale(0.001), 8, 6), SizeError);
    EXPECT_THROW(TargetSize(Fit(1000000, std::nullopt), 10, 30), SizeError);
}

TEST(ParseSize, WhatUsersWrite) {
    const SizeRequest half = ParseSize("50%");
    EXPECT_EQ(half.kind, SizeRequest::Kind::Scale);
    // 0.5 and 0.125 have exact binary forms, so plain equality is fine here.
    EXPECT_EQ(half.scale, 0.5);
    EXPECT_EQ(ParseSize("12.5%").scale, 0.125);
    struct Case {
        const char *text;
        SizeRequest::Kind kind;
        std::optional<int> width, height;
    };
    const Case cases[] = {
        {"800x600", SizeRequest::Kind::Fit, 800, 600},
        {"800x", SizeRequest::Kind::Fit, 800, std::nullopt},
        {"x600", SizeRequest::Kind::Fit, std::nullopt, 600},
        {"800x600!", SizeRequest::Kind::Exact, 800, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const SizeRequest request = ParseSize(c.text);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.width, c.width);
        EXPECT_EQ(request.height, c.height);
    }
    // A bare number is refused because it names neither side, and the exact form needs both. Zero,
    // signs, spaces, exponents and trailing text are refused too.
    for (const char *bad : {"", "x", "%", "800", "0%", "-5%", "abc%", "800x600x2", "-5x4", "8x-4",
                            "x600!", "800x!", "0x600", "800x0", "2000000x5", "8 x 6", "1e3x5"}) {
        EXPECT_THROW(ParseSize(bad), UsageError) << bad;
    }
}

TEST(Threads, DefaultCountFollowsTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    // The allowed CPU numbers may have gaps, for instance in a container, so they are collected
    // and not assumed to run from 0.
    std::vector<std::size_t> allowed;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            allowed.push_back(cpu);
        }
    }
    EXPECT_EQ(AvailableCores(), allowed.size());
    for (const std::size_t keep : {std::size_t{1}, std::size_t{2}}) {
        // A machine with a single allowed core can only try the first case.
        if (keep > allowed.size()) {
            continue;
        }
        cpu_set_t narrower;
        CPU_ZERO(&narrower);
        for (std::size_t i = 0; i < keep; ++i) {
            CPU_SET(allowed[i], &narrower);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof narrower, &narrower), 0);
        // Zero asks for the default, which must follow the mask as it is at the time of the call;
        // a count remembered from before would fail here.
        EXPECT_EQ(ResolveThreadCount(0), keep);
        EXPECT_EQ(ResolveThreadCount(5), 5U) << "a count asked for is kept";
    }
    // The mask outlives the test in this thread, so it is restored for whatever runs next in the
    // process.
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

} // namespace
} // namespace wfhost::test
