// Plug-ins made to hurt (hostile_plugin.c): check and list survive them and
// say what each record did; the commands that call a plug-in in their own
// process say which call brought them down and leave no partial output; no
// plug-in moves the host's values through the floating-point state; and a
// plug-in's text never reaches a terminal or a page as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Runs the wfhost program as a child process on three faulty modules and compares its exit status,
// printed text and leftover files with fixed expectations. Most tests get status, output and error
// text from one RunWfhost call; the test of crashes in the host's own process uses StartWfhost and
// WaitForWfhost instead, so that it can set the environment and collect error text in a file. The
// expected strings hold the index, name and parameter range of records in the plug-in's table, so
// moving or renaming a record there means changing them here. A run that reaches the hanging
// records passes kLimit as its time limit.
constexpr std::uint64_t kCap = 1ULL << 30;

// The --time-limit a hanging record is given: short, but long enough for a
// sanitizer's slower calls to finish the records that do not hang.
const std::string kLimit = kSanitizedBuild ? "15" : "2";
// ThreadSanitizer's allocator lets a double free pass, and its runtime
// does not survive a plug-in that unmasks floating-point exceptions.
constexpr bool kDoubleFreesAreCaught = !kThreadSanitizer;
constexpr bool kUnmaskedExceptionsAreSurvived = !kThreadSanitizer;

// Each entry is searched for as a substring anywhere in the text, so neither order nor whole lines
// are checked. That lets callers leave out a part that may vary, such as a sample count or a
// register value, by giving the pieces around it. A miss prints the full text and the loop goes
// on, so one run shows every missing piece.
void ExpectLines(const std::string &text, const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    }
}

TEST(HostilePlugins, CheckReportsEveryRecordThatDiesAndGoesOn) {
    const RunResult run =
        RunWfhost({"check", "--plugin", HostileRecordsPath(), "--time-limit", kLimit});
    // One failing record is enough for status 1, although the sound record passes; the run itself
    // still has to reach its end.
    EXPECT_EQ(run.status, 1) << run.err;
    // The reported arguments follow from the plug-in's conditions. CreateCrashes covers 1 to 4 and
    // fails at 3, so 1 and 2 must return first. EvaluateCrashes fails past 0.5, and 0.515625 is
    // 33/64, the first multiple of 1/64 beyond it. The endless name is cut to 64 characters for
    // display, while the search for its NUL goes on to 256 bytes. For Wide the number of sampled
    // parameters is left open; only the low end 1 and the default 3 are pinned.
    ExpectLines(
        run.out,
        {
            "PASS  [0] Sound: exactly even",
            "FAIL  [1] CreateCrashes p=1..4: every call returns: create(3) crashed with "
            "SIGSEGV",
            "FAIL  [2] CreateAborts: every call returns: create(0) crashed with SIGABRT",
            "FAIL  [3] CreateHangs: every call returns: create(0) did not return within " + kLimit +
                " s",
            "FAIL  [4] CreateExits: every call returns: create(0) ended the process (exit "
            "status 0)",
            "FAIL  [5] EvaluateCrashes: every call returns: evaluate(0.515625) crashed "
            "with SIGSEGV",
            "FAIL  [6] EvaluateHangs: every call returns: evaluate(0.25) did not return within " +
                kLimit + " s",
            "FAIL  [10] " + std::string(64, 'N') +
                "...: name non-empty, ASCII and unique: the name has no NUL within 256 "
                "bytes",
            "FAIL  [14]: the record can be read: reading its name crashed with SIGSEGV",
            // The records after the ones that died are checked all the same.
            "PASS  [12] EscapingLabel p=1..2: exactly even",
            // A range of 1024 radii is sampled, within a bound on the work.
            "PASS  [13] Wide p=1..1024: parameters sampled (",
            "of 1024, the ends, the default and others spread between: p=1, 3, ",
            "PASS  [13] Wide p=1..1024: exactly 0 from the radius outward",
        });
}

TEST(HostilePlugins, ACatalogueThatCrashesOrNeverEndsIsStoppedWhereItFails) {
    // Index 0 returns the sound record and index 1 crashes, so the record read before the crash
    // must still be checked and pass.
    const RunResult crash = RunWfhost({"check", "--plugin", HostileEntryPath()});
    EXPECT_EQ(crash.status, 1);
    ExpectLines(crash.out, {"FAIL  catalogue: non-empty and ends with null: "
                            "GetWindowFuncPluginInfo(1) crashed with SIGSEGV; the record before "
                            "it is checked",
                            "PASS  [0] Sound: exactly even"});
    const RunResult endless = RunWfhost({"check", "--plugin", HostileEndlessPath()});
    EXPECT_EQ(endless.status, 1);
    // This module returns the same record for every index. The search for the end stops at 4096,
    // yet only indices 0 to 15 are checked, and since they share one name the uniqueness check
    // counts 16 users of it.
    ExpectLines(endless.out, {"FAIL  catalogue: non-empty and ends with null: no null within "
                              "4096 indices; the first 16 records are checked",
                              "FAIL  [15] Sound: name non-empty, ASCII and unique: the name is "
                              "used by 16 records"});
    // Index 16 would be the first one past the limit on checked records.
    EXPECT_EQ(endless.out.find("[16]"), std::string::npos);

    struct ListCase {
        std::string plugin;
        std::size_t rows;
        std::string problem;
    };
    // Unlike check, list prints every record it reached: 1 before the crash, or all 4096 of the
    // endless catalogue. The row count leaves out the one extra line that list prints, hence the +
    // 1 below.
    for (const ListCase &c :
         {ListCase{HostileEntryPath(), 1,
                   "wfhost list: the catalogue: GetWindowFuncPluginInfo(1) crashed with "
                   "SIGSEGV\n"},
          ListCase{HostileEndlessPath(), 4096,
                   "wfhost list: the catalogue has no end within 4096 records; the list stops "
                   "there\n"}}) {
        SCOPED_TRACE(c.plugin);
        const RunResult list = RunWfhost({"list", "--plugin", c.plugin});
        EXPECT_EQ(list.status, 1);
        EXPECT_EQ(Lines(list.out).size(), c.rows + 1);
        // The whole error text is compared, so the problem line must be the only thing written
        // there.
        EXPECT_EQ(list.err, c.problem);
    }
}

TEST(HostilePlugins, ListShowsWhatItCouldReadAndSaysWhatDied) {
    const RunResult run =
        RunWfhost({"list", "--plugin", HostileRecordsPath(), "--time-limit", kLimit});
    EXPECT_EQ(run.status, 1);
    // The table has 15 records, indices 0 to 14, and one more line is printed, so even a record
    // that died keeps its row.
    EXPECT_EQ(Lines(run.out).size(), 16U) << run.out;
    // CreateCrashes is absent because its default parameter is 2 and it crashes only at 3. The two
    // records that fail in evaluate are absent as well, so a call to evaluate added to list would
    // change this set.
    std::vector<std::string> problems = {
        "wfhost list: [2] CreateAborts: create(0) crashed with SIGABRT",
        "wfhost list: [3] CreateHangs: create(0) did not return within " + kLimit + " s",
        "wfhost list: [4] CreateExits: create(0) ended the process (exit status 0)",
        "wfhost list: [14]: reading its name crashed with SIGSEGV",
    };
    // Problems come in index order, so record 7 belongs after 2, 3 and 4 and before 14, which is
    // position 3.
    if (kDoubleFreesAreCaught) {
        // With the C library's own words after it.
        problems.insert(problems.begin() + 3,
                        "wfhost list: [7] DoubleFree: destroy() crashed with SIGABRT (");
    }
    const std::vector<std::string> said = Lines(run.err);
    // The counts must agree before the loop, which indexes both vectors with the same i.
    ASSERT_EQ(said.size(), problems.size()) << run.err;
    for (std::size_t i = 0; i < said.size(); ++i) {
        // Only the start of each line is compared, because the double free is followed by text
        // from the C library.
        EXPECT_EQ(said[i].rfind(problems[i], 0), 0U) << said[i];
    }
}

TEST(HostilePlugins, ACrashInTheHostsOwnProcessNamesTheCallAndLeavesNoOutput) {
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), MakeImage(6, 4, 3, 8, [](int x, int y, int c) {
                     return static_cast<unsigned>(x * 40 + y * 9 + c);
                 }));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string out = dir.path("out.png");
    // Each message names the kernel as the command used it and the call that was running. The
    // suffix :3 matters, since the default of 2 would not crash. The argument of evaluate is left
    // open, as it depends on the points a command samples. The demo command is given no kernel,
    // yet must report CreateCrashes:3 from its own walk through the catalogue.
    const std::vector<Case> cases = {
        {{"resize", dir.path("in.png"), out, "-W", "3", "-k", "CreateCrashes:3"},
         "wfhost resize: the plug-in crashed with SIGSEGV in CreateCrashes:3: create(3)"},
        {{"resize", dir.path("in.png"), out, "-W", "3", "-k", "CreateAborts"},
         "wfhost resize: the plug-in crashed with SIGABRT in CreateAborts: create(0)"},
        {{"resize", dir.path("in.png"), out, "-W", "3", "-k", "CreateExits"},
         "wfhost resize: the plug-in ended the process (exit status 0) in CreateExits: "
         "create(0)"},
        {{"resize", dir.path("in.png"), out, "-W", "3", "-k", "EvaluateCrashes"},
         "wfhost resize: the plug-in crashed with SIGSEGV in EvaluateCrashes: evaluate("},
        {{"analyse", "EvaluateCrashes"},
         "wfhost analyse: the plug-in crashed with SIGSEGV in EvaluateCrashes: evaluate("},
        {{"demo", dir.path("demo")},
         "wfhost demo: the plug-in crashed with SIGSEGV in CreateCrashes:3: create(3)"},
    };
    // Every case runs with and without WFHOST_NAMED_TEMPORARIES=1, and both must leave the
    // directory equally clear of output.
    for (const bool named : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.args.front() + " " + c.args.back() + (named ? ", named" : ""));
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--plugin", HostileRecordsPath()});
            // Emptying the file before each run keeps an earlier message from satisfying the match
            // at its start.
            WriteTextFile(dir.path("err"), "");
            const int pid =
                StartWfhost(args, dir.path("err"),
                            named ? std::vector<std::string>{"WFHOST_NAMED_TEMPORARIES=1"}
                                  : std::vector<std::string>{});
            // Status 1 is expected even for CreateExits, whose own exit(0) would otherwise make
            // the failed command look successful.
            EXPECT_EQ(WaitForWfhost(pid), 1);
            EXPECT_EQ(ReadFile(dir.path("err")).rfind(c.message, 0), 0U)
                << ReadFile(dir.path("err"));
            // The exact set shows that neither out.png, the demo directory nor a temporary file is
            // left, and that the input is still there.
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"err", "in.png"}));
        }
    }
}

TEST(HostilePlugins, APluginCannotMoveTheHostsValuesThroughTheFloatingPointState) {
    const RunResult check =
        RunWfhost({"check", "--plugin", HostileRecordsPath(), "--time-limit", kLimit});
    ExpectLines(check.out,
                {"FAIL  [9] RoundsTowardZero: floating-point state left as found: "
                 "evaluate(0) changed MXCSR from ",
                 "(rounding mode changed)", "PASS  [0] Sound: floating-point state left as found"});
    if (kUnmaskedExceptionsAreSurvived) {
        // feenableexcept(FE_INVALID) clears the invalid-operation mask, bit 0 of the x87 control
        // word, which turns 037F into 037E. The MXCSR values are left open because they also carry
        // status flags.
        ExpectLines(check.out,
                    {"FAIL  [8] Unmasks: floating-point state left as found: create(0) changed "
                     "MXCSR from ",
                     "(exceptions unmasked) and the x87 control word from 037F to 037E"});
    }
    // The same triangle, once from a record that leaves the thread rounding
    // toward zero: the resized pictures are the same to the last bit.
    const ScratchDir dir;
    // A fixed seed and unsigned arithmetic that wraps give the same noise on every run; the
    // samples take 16 bits from the middle of the state.
    unsigned state = 7;
    WritePngFile(dir.path("in.png"), MakeImage(150, 100, 3, 16, [&](int, int, int) {
                     state = state * 1103515245U + 12345U;
                     return (state >> 8) & 0xFFFFU;
                 }));
    for (const char *kernel : {"Sound", "RoundsTowardZero"}) {
        const RunResult run =
            RunWfhost({"resize", dir.path("in.png"), dir.path(std::string(kernel) + ".png"),
                       "--scale", "1.7", "-k", kernel, "--plugin", HostileRecordsPath()});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // Whole files are compared, so a single sample rounded differently would show.
    EXPECT_EQ(ReadFile(dir.path("Sound.png")), ReadFile(dir.path("RoundsTowardZero.png")));
}

TEST(HostilePlugins, APluginsTextIsShownEscapedEverywhere) {
    const ScratchDir dir;
    // The exit status is not checked in this loop, since list and check end with 1 on this
    // catalogue anyway.
    const std::vector<std::vector<std::string>> printing = {
        {"list", "--time-limit", kLimit},
        {"list", "--json", "--time-limit", kLimit},
        {"check", "--time-limit", kLimit},
        {"plot", "EscapingLabel", "-o", dir.path("plot.svg")},
        {"analyse", "EscapingLabel", "--json"},
    };
    for (const std::vector<std::string> &command : printing) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--plugin", HostileRecordsPath()});
        const RunResult run = RunWfhost(args);
        // The plot goes to a file instead of standard output, so its text is joined to the output
        // before the search for raw ESC and BEL bytes.
        const std::string shown = run.out + ReadFile(dir.path("plot.svg"));
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    }
    const RunResult list =
        RunWfhost({"list", "--plugin", HostileRecordsPath(), "--time-limit", kLimit});
    // The control bytes must appear as visible text, four characters such as \x1B for one byte,
    // while the label's bytes 94 BC are still converted and shown as 半.
    ExpectLines(list.out, {"\\x1B]0;owned\\x07\\x1B[2J", "\\x1B[31m半"});
    // In the plot the label is followed by the parameter value, here the record's default of 1.
    EXPECT_NE(ReadFile(dir.path("plot.svg")).find("EscapingLabel, \\x1B[31m半 1"),
              std::string::npos);
}

} // namespace
} // namespace wfhost::test
