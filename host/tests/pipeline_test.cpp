// The streaming resize gives exactly the samples of the whole-picture
// passes, however it cuts the work into bands and threads, and a failure
// while reading stops it with the reader's error. Its scheduler, driven in
// every order that threads could finish their tasks, never lets one task
// overwrite what another still reads, and always finishes. A region of a
// resize made on its own is that part of the whole resize, sample for
// sample.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "band_scheduler.h"
#include "error.h"
#include "image_region.h"
#include "options.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "resize_pipeline.h"
#include "resize_plan.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Collects the bands into a picture, checking that they come in order and
// that encodeBand saw each band with the one above it.
class MemoryWriter final : public PictureWriter {
public:
    // The whole picture is allocated up front, so a band can be copied to its final place as soon
    // as it arrives.
    explicit MemoryWriter(const PictureFormat &format)
        : PictureWriter(format), image(AllocatedImage(format)) {}
    // Carries what encodeBand was shown over to writeBand, where it can be checked against the
    // band that is really being written.
    struct Seen final : EncodedBand {
        int first = 0;
        int previousEnd = 0;
    };
    // Reads only its arguments and changes nothing in the writer, so it does not depend on which
    // bands have been written so far.
    std::unique_ptr<EncodedBand> encodeBand(const RowBand &band,
                                            const RowBand *previous) const override {
        auto seen = std::make_unique<Seen>();
        seen->first = band.first;
        // With no band above, the end counts as 0, which is where the top band has to start. A
        // band at row 7 needs a previous band such as first 0, count 7.
        seen->previousEnd = previous != nullptr ? previous->first + previous->count : 0;
        return seen;
    }
    void writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) override {
        // The encoded band comes back as its base class. Any other type, or null, gives a null
        // pointer here and ends this call before anything is copied.
        const auto *seen = dynamic_cast<const Seen *>(encoded.get());
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->first, band.first);
        // The band above must end exactly where this one starts, so a gap, an overlap or a missing
        // neighbour at encoding shows up here.
        EXPECT_EQ(seen->previousEnd, band.first);
        EXPECT_EQ(band.first, rows);
        const std::size_t bytes = format_.rowBytes();
        // Rows lie in the picture without gaps, so a band starts at its first row times the bytes
        // of a row. With 51 bytes a row, a band at row 7 goes to byte 357.
        std::memcpy(static_cast<std::uint8_t *>(image.data()) +
                        static_cast<std::size_t>(band.first) * bytes,
                    band.rows, bytes * static_cast<unsigned>(band.count));
        rows += band.count;
    }
    void finish(const PictureMetadata &) override { finished = true; }

    Image image;
    // Rows written so far, which is also the row the next band must start at; it reaches the
    // picture's height when no band was dropped.
    int rows = 0;
    bool finished = false;
};

// A picture with no smooth areas, so that a sample taken from the wrong row, column or channel is
// likely to show. It depends only on the position and the format, so each run sees the same
// values.
Image Noise(int width, int height, int channels, int bitDepth) {
    return MakeImage(width, height, channels, bitDepth, [&](int x, int y, int c) {
        // The arithmetic is unsigned on purpose: the products wrap round, which is well defined,
        // where signed ones could overflow.
        std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761U ^
                          static_cast<std::uint32_t>(y) * 40503U ^
                          static_cast<std::uint32_t>(c) * 977U;
        h ^= h >> 13;
        h *= 0x5bd1e995U;
        h ^= h >> 15;
        const bool alpha = (channels == 2 || channels == 4) && c == channels - 1;
        const unsigned max = bitDepth == 16 ? 65535U : 255U;
        // In pictures with two or four channels every fifth column (0, 5, 10...) is fully
        // transparent, so the handling of zero alpha is exercised too. Elsewhere the remainder
        // covers the full range, 0 to 255 or 0 to 65535.
        return alpha && x % 5 == 0 ? 0U : h % (max + 1);
    });
}

TEST(ResizeStream, MatchesTheWholePictureResizeInEveryCut) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const struct {
        const char *kernel;
        int channels, bitDepth, srcWidth, srcHeight, width, height;
        bool linear;
    } cases[] = {
        {"Lanczos", 3, 8, 37, 41, 17, 19, false}, {"Lanczos:5", 4, 8, 23, 30, 50, 71, true},
        {"Bilinear", 1, 16, 31, 9, 8, 40, true},  {"Gaussian:3", 2, 16, 12, 50, 12, 7, false},
        {"Spline36", 3, 16, 19, 1, 40, 3, false}, {"Bicubic", 4, 8, 9, 33, 9, 1, false},
    };
    // The larger cuts go past the pictures: 64 source rows hold any source here in one band, and
    // 100 output rows hold any result in one. The cut 1/1 is the other extreme, a band for each
    // row.
    const PipelineBands cuts[] = {{0, 0}, {1, 1}, {3, 2}, {64, 7}, {2, 100}};
    for (const auto &c : cases) {
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(c.kernel));
        const Image source = Noise(c.srcWidth, c.srcHeight, c.channels, c.bitDepth);
        ResampleOptions options;
        options.linear = c.linear;
        // The reference is made once for each case, before the thread count is varied, and each
        // cut and thread count is compared with this same picture.
        const Image whole = Resize(source, c.width, c.height, kernel, options);
        for (const PipelineBands &cut : cuts) {
            for (const unsigned threads : {1U, 2U, 5U}) {
                SCOPED_TRACE(std::string(c.kernel) + " " + std::to_string(c.channels) + "x" +
                             std::to_string(c.bitDepth) + " bands " +
                             std::to_string(cut.sourceRows) + "/" + std::to_string(cut.outputRows) +
                             " threads " + std::to_string(threads));
                options.threads = threads;
                // Reader and writer are new for each run, as the writer's row count and finished
                // flag have to start from nothing.
                MemoryReader reader(source);
                MemoryWriter writer({c.width, c.height, c.channels, c.bitDepth});
                ResizeStream(reader, writer, kernel, options, cut);
                EXPECT_TRUE(writer.finished);
                EXPECT_EQ(writer.rows, c.height);
                // Equality is exact, with no tolerance: cutting the work differently must not
                // change even the rounding. Both sample types are compared so that one loop serves
                // 8 and 16 bit cases.
                ASSERT_EQ(writer.image.samples<std::uint8_t>(), whole.samples<std::uint8_t>());
                ASSERT_EQ(writer.image.samples<std::uint16_t>(), whole.samples<std::uint16_t>());
            }
        }
    }
}

// The region is given in pixels of the resized picture, not of the source, so the expected part is
// simply cropped from the whole result.
TEST(ResizeRegion, IsThatPartOfTheWholeResize) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const struct {
        const char *kernel;
        int channels, bitDepth, srcWidth, srcHeight, width, height;
    } cases[] = {
        {"Lanczos:8", 3, 8, 97, 61, 36, 23}, // reduced by 0.37: wide stretched taps
        {"Gaussian:24", 4, 8, 40, 30, 15, 11}, {"Bicubic:-4", 1, 16, 13, 9, 52, 36},
        {"Spline36", 2, 16, 9, 17, 36, 68},    {"Bilinear", 3, 8, 20, 20, 20, 20},
    };
    for (const auto &c : cases) {
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(c.kernel));
        const Image source = Noise(c.srcWidth, c.srcHeight, c.channels, c.bitDepth);
        ResampleOptions options;
        options.threads = 2;
        const Image whole = Resize(source, c.width, c.height, kernel, options);
        // The whole, each corner pixel, a strip along each edge and odd
        // offsets inside, where the taps reach past the part on every side.
        const Region regions[] = {{0, 0, c.width, c.height},
                                  {0, 0, 1, 1},
                                  {c.width - 1, c.height - 1, 1, 1},
                                  {0, c.height / 2, c.width, 2},
                                  {c.width - 3, 0, 3, c.height},
                                  {c.width / 3, c.height / 4, c.width / 2, c.height / 2 + 1}};
        for (const Region &region : regions) {
            SCOPED_TRACE(std::string(c.kernel) + " region " + std::to_string(region.x) + "," +
                         std::to_string(region.y) + " " + std::to_string(region.width) + "x" +
                         std::to_string(region.height));
            // The full output size is passed along with the region, since it sets the scale: a
            // part 1 pixel wide of a 36 pixel result is still reduced by 36/97, not by 1/97.
            const Image part = ResizeRegion(source, c.width, c.height, region, kernel, options);
            const Image expected = Crop(whole, region);
            ASSERT_EQ(part.width, region.width);
            ASSERT_EQ(part.height, region.height);
            ASSERT_EQ(part.samples<std::uint8_t>(), expected.samples<std::uint8_t>());
            ASSERT_EQ(part.samples<std::uint16_t>(), expected.samples<std::uint16_t>());
        }
        // As wide as the whole picture but starting at column 1, this region ends one column past
        // the right edge and must be refused.
        EXPECT_THROW(ResizeRegion(source, c.width, c.height, {1, 0, c.width, 1}, kernel, options),
                     InternalError);
    }
}

TEST(ResizeStream, StopsWithTheReadersError) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const ResamplingKernel kernel(catalogue, ParseKernelChoice("Lanczos"));
    const Image source = Noise(40, 60, 3, 8);
    for (const unsigned threads : {1U, 4U}) {
        // With source bands of 4 rows and 60 rows in all, these fail at the very start, inside the
        // second band (rows 4 to 7) and at the last row, when output bands may already have been
        // written.
        for (const int failAfter : {0, 7, 59}) {
            ResampleOptions options;
            options.threads = threads;
            MemoryReader reader(source, failAfter);
            MemoryWriter writer({20, 30, 3, 8});
            try {
                ResizeStream(reader, writer, kernel, options, {4, 3});
                // Reached only if nothing was thrown. It records a failure without leaving the
                // test, so the check below and the remaining cases still run.
                ADD_FAILURE() << "a reader that fails after " << failAfter << " rows";
            } catch (const Error &error) {
                EXPECT_STREQ(error.what(), "the data ends early");
            }
            // finish must not be called after a failed read, or an incomplete picture would pass
            // for a whole one.
            EXPECT_FALSE(writer.finished);
        }
    }
}

// What the scheduler's tasks do to the buffers, replayed in an order chosen
// at random among those that threads could produce: tasks are claimed
// while any is ready, up to `threads` at once, and finish in any order.
// Every claim is checked against what the tasks already claimed still
// read and write.
class SchedulerModel {
public:
    // Keeps a reference to the plan, which must outlive the model. In the tables of slots and rows
    // -1 stands for nothing held yet.
    explicit SchedulerModel(const ResizePlan &plan)
        : plan_(plan), scheduler_(plan), ringRow_(static_cast<std::size_t>(plan.ringRows), -1),
          sourceInSlot_(static_cast<std::size_t>(plan.sourceSlots), -1),
          horizontalDone_(static_cast<std::size_t>(plan.sourceBands), 0),
          verticalDone_(static_cast<std::size_t>(plan.outputBands), 0),
          encoded_(static_cast<std::size_t>(plan.outputBands), 0),
          written_(static_cast<std::size_t>(plan.outputBands), 0),
          slotOf_(static_cast<std::size_t>(plan.outputBands), -1) {}

    // Runs to the end; false if the scheduler stalled.
    bool run(std::mt19937 &random) {
        std::vector<BandScheduler::Task> running;
        while (!scheduler_.finished()) {
            // A claim is forced when nothing is running, because declining it would look like a
            // stall below. Otherwise a coin decides between claiming another task and finishing
            // one, which is what makes the tasks overlap in different ways.
            const bool claim =
                scheduler_.ready() && running.size() < plan_.threads &&
                (running.empty() || std::uniform_int_distribution<int>(0, 1)(random) == 0);
            if (claim) {
                const BandScheduler::Task task = scheduler_.claim();
                // A task's writes count from the moment it is claimed and its results only from
                // done(). Whatever is claimed in between is therefore checked as if both ran at
                // the same time.
                check(task);
                running.push_back(task);
                continue;
            }
            // Nothing is running and nothing is ready, yet the work is unfinished: no completion
            // can make a task ready any more.
            if (running.empty()) {
                return false;
            }
            const std::size_t pick =
                std::uniform_int_distribution<std::size_t>(0, running.size() - 1)(random);
            const BandScheduler::Task task = running[pick];
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(pick));
            done(task);
            scheduler_.complete(task);
        }
        return true;
    }

private:
    static std::size_t At(int index) { return static_cast<std::size_t>(index); }

    // Whether an output band not yet filtered down reads working row `row`.
    bool stillRead(int row) const {
        // Looks through all output bands rather than keeping a running minimum, so the answer does
        // not lean on the kind of bookkeeping being tested. A band that is claimed but not done
        // still counts as reading.
        for (int b = 0; b < plan_.outputBands; ++b) {
            if (verticalDone_[At(b)] == 0 && plan_.firstInput[At(b)] <= row &&
                row <= plan_.lastInput[At(b)]) {
                return true;
            }
        }
        return false;
    }

    // Whether output band `band` still needs its slot: until it is written
    // and the band below it is encoded.
    bool holdsSlot(int band) const {
        // Encoding a band also reads the one above it, so being written is not enough: band 3
        // keeps its slot until band 4 is encoded. The last band has none below and is free once
        // written.
        return written_[At(band)] == 0 ||
               (band + 1 < plan_.outputBands && encoded_[At(band + 1)] == 0);
    }

    // Called at the claim, before the task counts as running. A failed assertion only returns from
    // here and run() carries on, so the caller has to look for fatal failures afterwards.
    void check(const BandScheduler::Task &task) {
        using Job = BandScheduler::Job;
        const int b = task.band;
        switch (task.job) {
        case Job::Decode: {
            ASSERT_EQ(b, nextDecode_++) << "decoded out of order";
            ASSERT_FALSE(decoding_) << "two decodes at once";
            decoding_ = true;
            // Source bands take the slots in turn: with 2 slots, band 2 goes where band 0 was,
            // which is allowed only once band 0 has been filtered across.
            const int before = sourceInSlot_[At(b % plan_.sourceSlots)];
            ASSERT_TRUE(before < 0 || horizontalDone_[At(before)] != 0)
                << "source band " << b << " overwrites band " << before << " before it is filtered";
            sourceInSlot_[At(b % plan_.sourceSlots)] = b;
            break;
        }
        case Job::Horizontal:
            ASSERT_EQ(sourceInSlot_[At(b % plan_.sourceSlots)], b) << "filtered before decoded";
            // The slot is marked when the decode is claimed, so the check above would pass while
            // it is still running. This one needs it completed; decodes run one at a time and in
            // order, so a count is enough.
            ASSERT_LT(b, decodedBelow_) << "filtered before decoded";
            for (int row = plan_.sourceBegin(b); row < plan_.sourceEnd(b); ++row) {
                // The ring keeps working row r at r modulo its size: in a ring of 10, row 12
                // replaces row 2, so no unfinished output band may still have row 2 in its range.
                const int before = ringRow_[At(row % plan_.ringRows)];
                ASSERT_FALSE(before >= 0 && stillRead(before))
                    << "working row " << row << " overwrites row " << before
                    << ", which an output band still reads";
                ringRow_[At(row % plan_.ringRows)] = row;
            }
            break;
        case Job::Vertical: {
            for (int row = plan_.firstInput[At(b)]; row <= plan_.lastInput[At(b)]; ++row) {
                // Two things can go wrong with an input row: a later row may have replaced it in
                // the ring, or its own band may still be being filtered. The second is found from
                // the row number: with 3 rows a band, row 7 is in band 2.
                ASSERT_EQ(ringRow_[At(row % plan_.ringRows)], row)
                    << "band " << b << " row " << row;
                ASSERT_NE(horizontalDone_[At(row / plan_.sourceRows)], 0)
                    << "band " << b << " reads row " << row << " before it is filtered";
            }
            const int slot = scheduler_.outputSlot(b);
            ASSERT_GE(slot, 0);
            ASSERT_LT(slot, plan_.outputSlots);
            // slotOf_ is not cleared when a slot is given up, so an equal number is a clash only
            // while the other band still holds it.
            for (int other = 0; other < plan_.outputBands; ++other) {
                ASSERT_FALSE(other != b && slotOf_[At(other)] == slot && holdsSlot(other))
                    << "output bands " << other << " and " << b << " share slot " << slot;
            }
            slotOf_[At(b)] = slot;
            break;
        }
        case Job::Encode:
            ASSERT_NE(verticalDone_[At(b)], 0) << "encoded before filtered";
            ASSERT_TRUE(b == 0 || verticalDone_[At(b - 1)] != 0) << "encoded before the band above";
            // The slot recorded when the band above was filtered must still be the one the
            // scheduler names for it, as its rows are read from there now. Band 0 has nothing
            // above, and the test for it comes first so that index -1 is never used.
            ASSERT_TRUE(b == 0 || scheduler_.outputSlot(b - 1) == slotOf_[At(b - 1)])
                << "the band above lost its slot before band " << b << " was encoded";
            break;
        case Job::Write:
            ASSERT_EQ(b, nextWrite_++) << "written out of order";
            ASSERT_NE(encoded_[At(b)], 0) << "written before encoded";
            break;
        case Job::None:
            FAIL() << "claimed nothing while a task was ready";
        }
    }

    // Makes a task's results count for the claims that follow. Slots and ring rows are left alone
    // here, since they changed hands when the task was claimed.
    void done(const BandScheduler::Task &task) {
        using Job = BandScheduler::Job;
        const std::size_t b = At(task.band);
        switch (task.job) {
        case Job::Decode:
            decoding_ = false;
            ++decodedBelow_;
            break;
        case Job::Horizontal:
            horizontalDone_[b] = 1;
            break;
        case Job::Vertical:
            verticalDone_[b] = 1;
            break;
        case Job::Encode:
            encoded_[b] = 1;
            break;
        case Job::Write:
            written_[b] = 1;
            break;
        case Job::None:
            break;
        }
    }

    const ResizePlan &plan_;
    BandScheduler scheduler_;
    std::vector<int> ringRow_;      // the working row each ring row holds
    std::vector<int> sourceInSlot_; // the source band each slot holds
    // These four are set when a task finishes, not when it is claimed, so 0 covers both waiting
    // and running.
    std::vector<char> horizontalDone_;
    std::vector<char> verticalDone_;
    std::vector<char> encoded_;
    std::vector<char> written_;
    std::vector<int> slotOf_; // the slot each output band was given
    int nextDecode_ = 0;
    // How many source bands are completely decoded; bands below this number may be filtered.
    int decodedBelow_ = 0;
    bool decoding_ = false;
    int nextWrite_ = 0;
};

// Works on plans alone: no picture is read or resized, which makes it cheap to try 20 orders for
// each size, cut and thread count.
TEST(BandScheduler, NoTaskOverwritesWhatAnotherReadsInAnyOrder) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const struct {
        const char *kernel;
        int srcWidth, srcHeight, width, height;
    } sizes[] = {{"Lanczos", 20, 97, 10, 31}, {"Lanczos:5", 8, 23, 8, 70},
                 {"Bilinear", 6, 64, 6, 3},   {"Gaussian:3", 9, 40, 9, 40},
                 {"Bicubic", 5, 1, 5, 9},     {"Spline36", 4, 50, 4, 1}};
    const PipelineBands cuts[] = {{1, 1}, {3, 2}, {7, 5}, {64, 7}, {2, 100}};
    // A fixed seed makes a failing order come back on the next run with the same standard library.
    // The generator is shared by all the runs, so an order also depends on those before it.
    std::mt19937 random(20240601);
    for (const auto &size : sizes) {
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(size.kernel));
        const WeightTable columns =
            BuildWeightTable(kernel, size.srcWidth, size.width, kDefaultMemoryCap);
        const WeightTable rows =
            BuildWeightTable(kernel, size.srcHeight, size.height, kDefaultMemoryCap);
        // Needed only to make the plan; no band is ever given to it.
        const MemoryWriter writer({size.width, size.height, 3, 8});
        for (const PipelineBands &cut : cuts) {
            for (const unsigned threads : {1U, 2U, 3U, 6U}) {
                const ResizePlan plan = PlanResize({size.srcWidth, size.srcHeight, 3, 8}, writer,
                                                   columns, rows, false, threads, cut);
                for (int order = 0; order < 20; ++order) {
                    SCOPED_TRACE(std::string(size.kernel) + " " + std::to_string(size.srcHeight) +
                                 " -> " + std::to_string(size.height) + " rows, bands " +
                                 std::to_string(cut.sourceRows) + "/" +
                                 std::to_string(cut.outputRows) + ", threads " +
                                 std::to_string(threads) + ", order " + std::to_string(order));
                    SchedulerModel model(plan);
                    ASSERT_TRUE(model.run(random)) << "stalled";
                    // The assertions inside the model end only its own function, so without this
                    // the test would go on through the remaining orders after the first failure.
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace wfhost::test
