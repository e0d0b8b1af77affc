// End-to-end tests of list, check, sample, weights, plot and demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "options.h"
#include "png_io.h"
#include "resampling_kernel.h"
#include "support/expected_catalogue.h"
#include "text_encoding.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

using wftest::ExpectedRecord;
using wftest::kExpectedCatalogue;

// The expected record named `name`, or null.
const ExpectedRecord *Expected(const std::string &name) {
    // The result points into the static table, so it stays valid for the whole run. A name that
    // the table lacks gives null, which ExpectedLabel handles; Plot's use of "Lanczos" relies on
    // that record being there.
    for (const ExpectedRecord &record : kExpectedCatalogue) {
        if (name == record.name) {
            return &record;
        }
    }
    return nullptr;
}

// The English meanings that list, check, the plots and the page give the
// parameter labels.
const std::map<std::string, std::string> kMeanings = {
    {"半径", "radius"}, {"シャープ", "sharpness"}, {"ぼかし", "blur"}};

// "半径 (radius)": a label as people are shown it.
std::string Caption(const char *labelUtf8) {
    // Needs a label that is not null, so callers test labelUtf8 first. A label without an entry in
    // kMeanings makes at() throw, which fails the test: a new label has to be added to that map as
    // well.
    return std::string(labelUtf8) + " (" + kMeanings.at(labelUtf8) + ")";
}

// The legend that plot and the demo give a record at parameter p, such as
// "Lanczos, 半径 (radius) 3, support ±3".
std::string Legend(const ExpectedRecord &record, int p) {
    // A record without a parameter skips the middle part: Bilinear gives "Bilinear, support ±1".
    std::string text = record.name;
    if (record.labelUtf8 != nullptr) {
        text += ", " + Caption(record.labelUtf8) + " " + std::to_string(p);
    }
    return text + ", support ±" + std::to_string(record.radius(p));
}

// The label that list prints for `record`: the table's, or for a record that
// the table does not know, the host's own conversion of its bytes.
std::optional<std::string> ExpectedLabel(const WindowFuncPluginInfo &record) {
    // Three outcomes: a record outside the table falls back on ParamLabel, a known record without
    // a parameter gives nullopt, and a known one with a parameter gives the table's label. List
    // turns nullopt into null fields in the JSON and "-" in the table.
    const ExpectedRecord *want = Expected(record.name);
    if (want == nullptr) {
        return ParamLabel(record);
    }
    if (want->labelUtf8 == nullptr) {
        return std::nullopt;
    }
    return want->labelUtf8;
}

TEST(List, MatchesTheCatalogue) {
    // The test loads the plug-in itself and compares its records with what the program prints, so
    // a record added to the plug-in is checked without a change here.
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const RunResult json = RunWfhost({"list", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const RunResult table = RunWfhost({"list"});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> jsonLines = Lines(json.out);
    const std::vector<std::string> tableLines = Lines(table.out);
    // The JSON has one line before the records and one after them, the table only its heading. In
    // both, record i is therefore on line i + 1.
    ASSERT_EQ(jsonLines.size(), catalogue.size() + 2);
    ASSERT_EQ(tableLines.size(), catalogue.size() + 1);
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const WindowFuncPluginInfo &record = *catalogue[i];
        const int radius = ResamplingKernel(record, std::nullopt).radius();
        const std::optional<std::string> label = ExpectedLabel(record);
        // The fields are matched as one piece of text, so their order and spacing are part of what
        // is tested.
        std::string expected = "{\"index\": " + std::to_string(i) + ", \"name\": \"" + record.name +
                               "\", \"parameter\": ";
        if (label) {
            expected += "\"" + *label + "\", \"meaning\": \"" + kMeanings.at(*label) +
                        "\", \"min\": " + std::to_string(record.paramMin) +
                        ", \"max\": " + std::to_string(record.paramMax) +
                        ", \"default\": " + std::to_string(record.paramDefault);
        } else {
            expected += "null, \"meaning\": null, \"min\": null, \"max\": null, \"default\": null";
        }
        expected += ", \"radius\": " + std::to_string(radius) + "}";
        // A search rather than an equality, since a line may carry indentation or a comma around
        // the object.
        EXPECT_NE(jsonLines[i + 1].find(expected), std::string::npos) << jsonLines[i + 1];

        std::istringstream row(tableLines[i + 1]);
        std::string index, name, param, meaning, range, fallback, shownRadius;
        row >> index >> name >> param;
        // Fields are split at white space, and a row with a label has one more, such as
        // "(radius)". Reading it for a row without a label would shift the range, the default and
        // the radius by one.
        if (label) {
            row >> meaning;
            EXPECT_EQ(meaning, "(" + kMeanings.at(*label) + ")");
        }
        row >> range >> fallback >> shownRadius;
        EXPECT_EQ(name, record.name);
        EXPECT_EQ(param, label.value_or("-"));
        EXPECT_EQ(shownRadius, std::to_string(radius));
    }
    // The columns line up on screen: every row starts its "range" column at
    // one display column, whatever the width of the Japanese labels before it.
    // The range column is "range" in the heading, then "1..8", or the "-"
    // after the parameter's "-" in a row without one.
    const auto rangeColumn = [](const std::string &line) {
        std::size_t at = line.find("range");
        // The heading has the word itself. Otherwise the assignment inside the condition looks for
        // ".." and leaves `at` at npos when there is none, which is what sends the row to the last
        // branch.
        if (at == std::string::npos && (at = line.find("..")) != std::string::npos) {
            // Steps back from ".." to the space before it, so that the column starts at the first
            // character of the range, including the minus sign of "-4..8".
            at = line.rfind(' ', at) + 1;
        } else if (at == std::string::npos) {
            // The first " - " is the parameter's dash. Two characters on is the space behind it,
            // and the next character that is not a space is the dash of the range.
            at = line.find_first_not_of(' ', line.find(" - ") + 2);
        }
        // Bytes would mislead here: "半径" is six bytes in UTF-8 but takes four columns on screen.
        return DisplayWidth(line.substr(0, at));
    };
    for (const std::string &line : tableLines) {
        EXPECT_EQ(rangeColumn(line), rangeColumn(tableLines.front())) << line;
    }
}

TEST(Check, OwnPluginPasses) {
    const RunResult run = RunWfhost({"check"});
    // Warnings alone leave the status at 0: the summary expected below has three of them.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("smallest raw tap sum: "), std::string::npos);
    EXPECT_NE(run.out.find("Gaussian:1, enlargement, phase 0.5"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" 0 failed"), std::string::npos);
    // The flat-field ripple: a warning where a host that does not normalise
    // would show bands, a pass where the kernel sums to 1 at every phase.
    for (const char *line :
         {"PASS  [0] Lanczos: parameter label is Shift-JIS (\"半径\" (radius))",
          "WARN  [0] Lanczos p=1..8: flat-field ripple at most 1%: largest 10.76% at Lanczos:1; "
          "above it at p=1 (hosts that do not normalise taps show it)",
          "PASS  [1] Bilinear: flat-field ripple at most 1% (largest 0%)",
          "PASS  [2] Bicubic p=-4..8: flat-field ripple at most 1% (largest 0%)",
          "WARN  [3] BlackmanSinc p=1..8: flat-field ripple at most 1%: largest 39.59% at "
          "BlackmanSinc:1; above it at p=1..2",
          "WARN  [4] Gaussian p=1..24: flat-field ripple at most 1%: largest 697.9% at "
          "Gaussian:1; above it at p=1..10",
          " 0 failed, 3 warnings\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\n" << run.out;
    }
}

TEST(Check, BrokenPluginFailuresAreReported) {
    // The records come from broken_plugin.c and are named by their index there. The values follow
    // from its kernels: Lopsided halves the triangle to the right of zero, so at 1/64 it has
    // 0.984375 * 0.5 = 0.4921875, against 0.984375 at -1/64. NoCutoff still has 0.25 at its radius
    // of 1. Inverted's two taps add up to -(1 - t) - t = -1 at any phase t.
    const RunResult run = RunWfhost({"check", "--plugin", BrokenPluginPath()});
    EXPECT_EQ(run.status, 1) << run.err;
    const char *expected[] = {
        "PASS  [0] Sound: exactly even",
        "FAIL  [1] Lopsided: name non-empty, ASCII and unique: the name is used by 2 records",
        "FAIL  [1] Lopsided: exactly even: Lopsided(0.015625) = 0.4921875 but "
        "Lopsided(-0.015625) = 0.984375",
        "FAIL  [3] : name non-empty, ASCII and unique: the name is empty",
        "FAIL  [4] BadRange: paramMin <= paramDefault <= paramMax",
        "FAIL  [5] BadLabel: parameter label is Shift-JIS: the label bytes are not code page 932",
        "FAIL  [6] NoCutoff: exactly 0 from the radius outward: NoCutoff(1) = 0.25",
        "FAIL  [7] Hole: values finite for finite distances: Hole(0.25) = nan",
        "FAIL  [8] Inverted: raw tap sums positive and far from underflow: raw tap sum -1",
        "FAIL  [9] NoDestroy: pointers non-null: null: destroy",
        "FAIL  [10] OutOfMemory: create gives a state",
        "WARN  [6] NoCutoff: flat-field ripple at most 1%: largest 20%",
        "WARN  [7] Hole: flat-field ripple at most 1%: not measured at Hole: kernel Hole gives a "
        "raw tap sum that is not finite at phase 0.25",
    };
    for (const char *line : expected) {
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\n" << run.out;
    }
    // Finding the FAIL line does not rule out a PASS for the same rule, so that is checked too.
    EXPECT_EQ(run.out.find("PASS  [8] Inverted: raw tap sums"), std::string::npos);
}

TEST(Sample, CsvHoldsTheExactKernelValues) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    // The reference values come from the same plug-in, evaluated in this process with the choice
    // parsed from the same text as the command gets.
    const ResamplingKernel kernel(catalogue, ParseKernelChoice("BlackmanSinc:2"));
    const RunResult run = RunWfhost({"sample", "BlackmanSinc:2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.front(), "x,value");
    // The heading, 5 * 64 steps, and one more sample because both ends are included.
    ASSERT_EQ(lines.size(), 1 + 5 * 64 + 1); // -2.5 .. 2.5 in steps of 1/64
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t comma = lines[i].find(',');
        const double x = std::strtod(lines[i].substr(0, comma).c_str(), nullptr);
        const double value = std::strtod(lines[i].substr(comma + 1).c_str(), nullptr);
        EXPECT_EQ(x, -2.5 + static_cast<double>(i - 1) / 64.0);
        // Exact equality means that the command has to print enough digits for strtod to get the
        // same double back.
        EXPECT_EQ(value, kernel(x)) << lines[i];
    }
    const RunResult custom =
        RunWfhost({"sample", "Bilinear", "--from", "-1", "--to", "1", "--step", "0.5"});
    // The triangle of radius 1 at five points: 0 at both ends, 0.5 half way and 1 in the middle.
    EXPECT_EQ(custom.out, "x,value\n-1,0\n-0.5,0.5\n0,1\n0.5,0.5\n1,0\n");
}

TEST(Weights, RowsAreNormalisedAndFoldEdges) {
    const RunResult run = RunWfhost({"weights", "Lanczos", "--scale", "0.5", "--size", "12"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // The heading, then one row for each of the 12 * 0.5 = 6 output pixels.
    ASSERT_EQ(lines.size(), 1 + 6U);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields;
        std::istringstream row(lines[i]);
        // The fields are the output index, the first source index, the raw sum and then the
        // weights, the same order as in the JSON below.
        for (std::string field; std::getline(row, field, ',');) {
            fields.push_back(field);
        }
        ASSERT_GE(fields.size(), 4U);
        EXPECT_EQ(fields[0], std::to_string(i - 1));
        double sum = 0.0;
        for (std::size_t k = 3; k < fields.size(); ++k) {
            // A row with fewer weights than the widest one may have empty cells; they count as 0.
            sum += fields[k].empty() ? 0.0 : std::strtod(fields[k].c_str(), nullptr);
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << lines[i];
        // Stretched by 2, Lanczos 3 spans 12 source pixels: about 2 raw.
        EXPECT_NEAR(std::strtod(fields[2].c_str(), nullptr), 2.0, 0.05);
    }
    EXPECT_EQ(lines[1].rfind("0,0,", 0), 0U) << "the first output starts at the edge";

    const RunResult json =
        RunWfhost({"weights", "Bilinear", "--scale", "2", "--size", "2", "--json"});
    // Output i sits at source (i + 0.5) / 2 - 0.5, so output 0 is at -0.25. Its taps are pixel -1
    // with 0.25 and pixel 0 with 0.75; the one outside folds onto pixel 0, leaving the single
    // weight 1. Output 1 is at 0.25 and keeps 0.75 and 0.25. Outputs 2 and 3 mirror these two.
    EXPECT_EQ(json.out,
              "{\"kernel\": \"Bilinear\", \"source\": 2, \"output\": 4, \"rows\": [\n"
              "  {\"output\": 0, \"first\": 0, \"raw_sum\": 1, \"weights\": [1]},\n"
              "  {\"output\": 1, \"first\": 0, \"raw_sum\": 1, \"weights\": [0.75, 0.25]},\n"
              "  {\"output\": 2, \"first\": 0, \"raw_sum\": 1, \"weights\": [0.25, 0.75]},\n"
              "  {\"output\": 3, \"first\": 1, \"raw_sum\": 1, \"weights\": [1]}\n"
              "]}\n");
}

TEST(Plot, DrawsEveryKernelWithItsRadius) {
    const ScratchDir dir;
    // With no kernel named, plot draws the whole catalogue, each record at its default parameter.
    const RunResult all = RunWfhost({"plot", "-o", dir.path("all.svg")});
    ASSERT_EQ(all.status, 0) << all.err;
    const std::string svg = ReadFile(dir.path("all.svg"));
    for (const ExpectedRecord &record : kExpectedCatalogue) {
        const std::string legend = Legend(record, record.paramDefault);
        EXPECT_NE(svg.find(legend), std::string::npos) << legend;
    }
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    const RunResult one = RunWfhost({"plot", "Lanczos:8", "-o", dir.path("one.svg")});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(ReadFile(dir.path("one.svg")).find(Legend(*Expected("Lanczos"), 8)),
              std::string::npos);
}

// The SVG's width and height, and each legend text's position and text.
struct SvgLayout {
    double width = 0.0;
    double height = 0.0;
    std::vector<std::string> strokes; // of the curves, in order
    struct Label {
        double x, y;
        std::string text;
    };
    std::vector<Label> texts;
};

// The space before the name keeps "width" from matching inside "stroke-width". The 3 added to the
// name's length covers that space, the equals sign and the opening quote; strtod then stops at the
// closing quote. A missing attribute gives -1, which no real width or height can be.
double Attribute(const std::string &element, const std::string &name) {
    const std::size_t at = element.find(" " + name + "=\"");
    return at == std::string::npos ? -1.0
                                   : std::strtod(element.c_str() + at + name.size() + 3, nullptr);
}

SvgLayout ReadSvgLayout(const std::string &svg) {
    SvgLayout layout;
    const std::string root = svg.substr(svg.find("<svg "), svg.find('>', svg.find("<svg ")));
    layout.width = Attribute(root, "width");
    layout.height = Attribute(root, "height");
    // Takes each path for a curve and expects it to have a stroke.
    // ManyCurvesKeepTheirOwnColoursAndTheLegendInside depends on this when it counts 32 strokes
    // for 32 kernels.
    for (std::size_t at = svg.find("<path "); at != std::string::npos;
         at = svg.find("<path ", at + 1)) {
        // The 8 is the length of stroke=" so that `stroke` stands on the first character of the
        // colour.
        const std::size_t stroke = svg.find("stroke=\"", at) + 8;
        layout.strokes.push_back(svg.substr(stroke, svg.find('"', stroke) - stroke));
    }
    for (std::size_t at = svg.find("<text "); at != std::string::npos;
         at = svg.find("<text ", at + 1)) {
        const std::size_t close = svg.find('>', at);
        const std::string element = svg.substr(at, close - at);
        layout.texts.push_back({Attribute(element, "x"), Attribute(element, "y"),
                                svg.substr(close + 1, svg.find("</text>", close) - close - 1)});
    }
    return layout;
}

TEST(Plot, APngNameGetsTheGraphDrawn) {
    const ScratchDir dir;
    // The SVG of the same graph is the reference: the PNG's size and the colour of the curve are
    // taken from it, not written down here.
    ASSERT_EQ(RunWfhost({"plot", "Lanczos:3", "-o", dir.path("graph.svg")}).status, 0);
    const RunResult run = RunWfhost({"plot", "Lanczos:3", "-o", dir.path("graph.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const SvgLayout svg = ReadSvgLayout(ReadFile(dir.path("graph.svg")));
    const Image png = ReadPngFile(dir.path("graph.png"), 1ULL << 30);
    EXPECT_EQ(png.width, static_cast<int>(svg.width));
    EXPECT_EQ(png.height, static_cast<int>(svg.height));
    // Has to be an ASSERT: the loop below steps three samples at a time and reads i + 2.
    ASSERT_EQ(png.channels, 3) << "the graph's white ground covers it all";
    // The curve in its own colour, and the white ground around it.
    ASSERT_FALSE(svg.strokes.empty());
    // The stroke has the form #rrggbb; each pair of hexadecimal digits after the # is one channel.
    const auto red = static_cast<unsigned>(std::stoul(svg.strokes[0].substr(1, 2), nullptr, 16));
    const auto green = static_cast<unsigned>(std::stoul(svg.strokes[0].substr(3, 2), nullptr, 16));
    const auto blue = static_cast<unsigned>(std::stoul(svg.strokes[0].substr(5, 2), nullptr, 16));
    std::size_t curve = 0;
    std::size_t white = 0;
    for (std::size_t i = 0; i < png.sampleCount(); i += 3) {
        const auto near = [&](std::size_t at, unsigned value) {
            // Smoothing blends the curve's border with the ground, so a pixel counts when each
            // channel is within 24. The casts to int matter, because an unsigned difference below
            // zero would wrap to a huge number.
            return std::abs(static_cast<int>(png.sample(at)) - static_cast<int>(value)) <= 24;
        };
        curve += near(i, red) && near(i + 1, green) && near(i + 2, blue) ? 1U : 0U;
        white +=
            png.sample(i) == 255 && png.sample(i + 1) == 255 && png.sample(i + 2) == 255 ? 1U : 0U;
    }
    EXPECT_GT(curve, 500U) << "the curve, a few pixels wide across the plot";
    // sampleCount / 3 is the number of pixels; more than half of them have to be pure white.
    EXPECT_GT(white, png.sampleCount() / 3 / 2);
    // A name plot cannot write is refused, and nothing is written.
    const RunResult jpeg = RunWfhost({"plot", "-o", dir.path("graph.jpg")});
    // A wrong command line ends with status 2, unlike the status 1 of a failed check or a refused
    // picture.
    EXPECT_EQ(jpeg.status, 2);
    EXPECT_NE(jpeg.err.find("plot writes .svg or .png files, not '.jpg'"), std::string::npos)
        << jpeg.err;
    EXPECT_EQ(dir.entries().count("graph.jpg"), 0U);
}

TEST(Plot, ResponsesAndStepsOfTheNamedKernels) {
    const ScratchDir dir;
    const RunResult response =
        RunWfhost({"plot", "--response", "Bilinear", "Lanczos:2", "-o", dir.path("r.svg")});
    ASSERT_EQ(response.status, 0) << response.err;
    const std::string svg = ReadFile(dir.path("r.svg"));
    // The angle brackets tie each string to a whole text element; a bare "0" would also be found
    // inside "-100".
    for (const char *text : {">Nyquist<", ">|H(f)| (dB)<", ">frequency f (cycles per sample)<",
                             ">-100<", ">0<", ">2.00<", ">Bilinear, support ±1<"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
    const RunResult step = RunWfhost({"plot", "--step", "Gaussian:7", "-o", dir.path("s.svg")});
    ASSERT_EQ(step.status, 0) << step.err;
    EXPECT_NE(ReadFile(dir.path("s.svg")).find(">step response s(x)<"), std::string::npos);
    const RunResult both =
        RunWfhost({"plot", "--response", "--step", "Bilinear", "-o", dir.path("b.svg")});
    // The two kinds of plot exclude each other, and the refusal has to come before the file is
    // created.
    EXPECT_EQ(both.status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir.path("b.svg")));
}

TEST(Plot, ManyCurvesKeepTheirOwnColoursAndTheLegendInside) {
    // 32 curves: the legend used to run off the picture and the colours to
    // repeat after ten.
    std::vector<std::string> args = {"plot"};
    // Eight of Lanczos and eight of BlackmanSinc, then sixteen of Gaussian: 32 curves, no two of
    // them alike.
    for (int p = 1; p <= 8; ++p) {
        args.push_back("Lanczos:" + std::to_string(p));
        args.push_back("BlackmanSinc:" + std::to_string(p));
    }
    for (int p = 1; p <= 16; ++p) {
        args.push_back("Gaussian:" + std::to_string(p));
    }
    const ScratchDir dir;
    for (const char *kind : {"", "--response", "--step"}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> run = args;
        // The plain plot has no option. An empty string must not be passed on, as it would be an
        // argument of its own.
        if (*kind != '\0') {
            run.emplace_back(kind);
        }
        run.insert(run.end(), {"-o", dir.path("many.svg")});
        ASSERT_EQ(RunWfhost(run).status, 0);
        const SvgLayout layout = ReadSvgLayout(ReadFile(dir.path("many.svg")));
        ASSERT_EQ(layout.strokes.size(), 32U);
        // A set drops repeats, so a size of 32 means that no two curves share a colour.
        EXPECT_EQ(std::set<std::string>(layout.strokes.begin(), layout.strokes.end()).size(), 32U);
        std::size_t legends = 0;
        for (const SvgLayout::Label &label : layout.texts) {
            legends += label.text.find(", support ±") != std::string::npos ? 1U : 0U;
            // 13-pixel sans-serif text is at most about 7.5 pixels a column.
            EXPECT_LE(label.x + 7.5 * static_cast<double>(DisplayWidth(label.text)), layout.width)
                << label.text;
            // An SVG text's y is its baseline; the 4 pixels leave room for the parts of letters
            // that hang below it.
            EXPECT_LE(label.y + 4.0, layout.height) << label.text;
        }
        // Without this count, a legend that dropped entries to fit would pass the checks above.
        EXPECT_EQ(legends, 32U);
    }
}

// The bytes of every file under `folder`.
std::uintmax_t FolderBytes(const std::string &folder) {
    // Goes into subfolders; a folder itself adds 0, so only the contents of files count.
    std::uintmax_t bytes = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    }
    return bytes;
}

// The budget the README states: the built-in picture's folder stays under
// 4 MB, and a photo of your own adds at most 6 MB.
constexpr std::uintmax_t kBuiltInBudget = 4U << 20U;
// Shifting by 20 counts in units of 1,048,576 bytes, so this is 6,291,456. It is held against the
// photo's own subfolder, the built-in budget against the whole output folder.
constexpr std::uintmax_t kPictureBudget = 6U << 20U;

TEST(Demo, WritesEveryResultAndThePageWithinItsBudget) {
    const ScratchDir dir;
    const RunResult run = RunWfhost({"demo", dir.path("out")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = ReadFile(dir.path("out/index.html"));
    std::vector<std::string> lines = Lines(run.out);
    // The last line names the page to open, as an absolute path.
    ASSERT_FALSE(lines.empty());
    const std::string page = std::filesystem::absolute(dir.path("out/index.html")).string();
    EXPECT_EQ(lines.back(), "open in a browser: " + page);
    // Taken off so that each line left for the loop below has to begin with "wrote ".
    lines.pop_back();
    // The page's own files one by one, then the pictures' folder and count.
    const std::set<std::string> pictures = dir.entries("out/test");
    const std::string folderLine =
        "wrote " + dir.path("out/test") + "/ (" + std::to_string(pictures.size()) + " pictures)";
    std::set<std::string> written;
    for (const std::string &line : lines) {
        ASSERT_EQ(line.rfind("wrote ", 0), 0U) << line;
        if (line != folderLine) {
            // The 6 skips "wrote "; only the file's name is kept, without its folder.
            written.insert(std::filesystem::path(line.substr(6)).filename().string());
        }
    }
    // Comparing whole sets catches an extra file as well as a missing one.
    EXPECT_EQ(written, (std::set<std::string>{"index.html", "analysis.html", "kernels.svg",
                                              "response.svg", "step.svg"}));
    // The loop above merely passes over this line, so its presence needs a check of its own.
    EXPECT_NE(std::find(lines.begin(), lines.end(), folderLine), lines.end()) << run.out;
    for (const std::string &name : pictures) {
        EXPECT_NO_THROW(ReadPngFile(dir.path("out/test/" + name), 1U << 30)) << name;
    }
    for (const char *file : {"kernels.svg", "response.svg", "step.svg", "analysis.html"}) {
        // With its quotes the name has to stand as a complete value, as it does in a link or an
        // image source.
        EXPECT_NE(html.find("\"" + std::string(file) + "\""), std::string::npos) << file;
    }
    // Every parameter label with its meaning, in the page and the table.
    const std::string analysis = ReadFile(dir.path("out/analysis.html"));
    for (const ExpectedRecord &record : kExpectedCatalogue) {
        std::string caption = "<b>" + std::string(record.name) + "</b>";
        if (record.labelUtf8 != nullptr) {
            caption += " " + Caption(record.labelUtf8) + " " + std::to_string(record.paramDefault);
        }
        EXPECT_NE(html.find(caption), std::string::npos) << caption;
        EXPECT_NE(analysis.find(caption), std::string::npos);
    }
    EXPECT_LT(FolderBytes(dir.path("out")), kBuiltInBudget);
}

// A picture that looks like what people bring: a sky, fine texture, a hard
// slanted edge and dark strokes on white, 1500 x 1000 pixels.
Image PhotoLike() {
    // The ground below the sky has three strips, one for each crop the demo should find: texture
    // on the left, an edge in the middle, text on the right. The values depend only on the
    // position, so each run gets the same picture.
    return MakeImage(1500, 1000, 3, 8, [](int x, int y, int c) {
        const auto u = static_cast<unsigned>(x);
        const auto v = static_cast<unsigned>(y);
        if (y < 300) {
            // Rises slowly downwards; the largest value is 140 + 299 / 6 + 30 * 2 = 249, which
            // still fits in 8 bits.
            return 140U + v / 6U + 30U * static_cast<unsigned>(c);
        }
        if (x < 700) {
            // A hash of the position in unsigned arithmetic, where wrapping is defined. The shift
            // keeps the top six bits of 32, a grain of 0 to 63, so the sum below is at most 70 +
            // 63 + 39 = 172.
            const unsigned grain =
                ((u * 7919U + v * 104729U + static_cast<unsigned>(c) * 31U) * 2654435761U) >> 26U;
            return 70U + grain + (u / 3U + v / 5U) % 40U;
        }
        if (x < 1100) {
            // The border moves two pixels right for every three down: in row 600 it is at x = 900,
            // where both sides equal 600.
            return 3 * (x - 700) > 2 * (y - 300) ? 40U + static_cast<unsigned>(c) * 60U : 210U;
        }
        // Lines of mock letters, 40 rows apart and inked in rows 5 to 23: an upright 3 pixels wide
        // in every 18, joined by a bar 11 wide in row 14.
        const bool stroke =
            y % 40 < 24 && y % 40 > 4 && (x % 18 < 3 || (y % 40 == 14 && x % 18 < 11));
        return stroke ? 15U : 245U;
    });
}

TEST(Demo, PicturesOfYourOwnGetCropsOfEachKindWithinTheBudget) {
    const ScratchDir dir;
    WritePngFile(dir.path("photo.png"), PhotoLike());
    // A gray picture with alpha, in 16 bits: shown in 8.
    WritePngFile(dir.path("icon.png"), MakeImage(48, 40, 2, 16, [](int x, int y, int c) {
                     return c == 1 ? (x > 8 ? 65535U : 0U) : (x + y) % 7 < 3 ? 1000U : 60000U;
                 }));
    const RunResult run = RunWfhost({"demo", "--picture", dir.path("photo.png"), "--picture",
                                     dir.path("icon.png"), dir.path("out"), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Each picture gets a folder named after its file without the extension, and the built-in
    // picture's "test" folder is not made.
    EXPECT_EQ(dir.entries("out"),
              (std::set<std::string>{"analysis.html", "icon", "index.html", "kernels.svg", "photo",
                                     "response.svg", "step.svg"}));
    const std::set<std::string> photo = dir.entries("out/photo");
    for (const char *crop : {"text", "edges", "texture"}) {
        EXPECT_EQ(photo.count(std::string(crop) + "-source.png"), 1U) << crop;
        EXPECT_EQ(photo.count(std::string(crop) + "-reduced-Lanczos-3.png"), 1U) << crop;
        EXPECT_EQ(photo.count(std::string(crop) + "-enlarged-Gaussian-1.png"), 1U) << crop;
    }
    // Reduced to 3/8 (under 800 pixels on the longer side), the crops 64
    // pixels and the enlargements 4 times 40.
    std::size_t wholes = 0;
    // The name tells the kind of picture and so the expected width; for the others, such as the
    // sources, only the depth is checked.
    for (const std::string &name : photo) {
        const Image image = ReadPngFile(dir.path("out/photo/" + name), 1U << 30);
        if (name.rfind("whole-", 0) == 0) {
            ++wholes;
            // 1500 * 3 / 8 = 562.5, rounded up; the height of 1000 * 3 / 8 = 375 comes out whole.
            EXPECT_EQ(image.width, 563);
            EXPECT_EQ(image.height, 375);
        } else if (name.find("-reduced-") != std::string::npos) {
            EXPECT_EQ(image.width, 64) << name;
        } else if (name.find("-enlarged-") != std::string::npos) {
            EXPECT_EQ(image.width, 160) << name;
        }
        EXPECT_EQ(image.bitDepth, 8) << name;
    }
    EXPECT_EQ(wholes, 1U);
    EXPECT_LT(FolderBytes(dir.path("out/photo")), kPictureBudget);
    // The set is a temporary, but it lives to the end of this full expression, long enough to read
    // the first name from it.
    const Image icon =
        ReadPngFile(dir.path("out/icon/" + *dir.entries("out/icon").begin()), 1U << 30);
    EXPECT_EQ(icon.channels, 2);
    EXPECT_EQ(icon.bitDepth, 8);
}

TEST(Demo, APictureWhereTheFolderGoesIsAskedAbout) {
    const ScratchDir dir;
    WritePngFile(dir.path("photo.png"), PhotoLike());
    // A real folder with a picture's name, for the last case: what is on disk must win over the
    // extension.
    std::filesystem::create_directory(dir.path("shots.png"));
    // Tall enough but only 12 pixels wide, so one short side has to be enough for a refusal.
    WritePngFile(dir.path("tiny.png"), MakeImage(12, 30, 3, 8, [](int, int, int) { return 9U; }));
    const struct {
        std::vector<std::string> args;
        std::string message; // empty: it works
    } cases[] = {
        {{"demo", dir.path("photo.png")},
         "is a file, not a folder for the page: did you mean --picture " + dir.path("photo.png") +
             "?"},
        {{"demo", dir.path("new.jpg")},
         "is named like a picture, not a folder for the page: did you mean --picture " +
             dir.path("new.jpg") + "?"},
        {{"demo", "--picture", dir.path("photo.png"), dir.path("photo.png")}, "did you mean"},
        {{"demo", "--picture", dir.path("tiny.png"), dir.path("out")},
         "is 12x30: the demo needs at least 16x16"},
        {{"demo", "--picture", dir.path("missing.png"), dir.path("out")}, "missing.png"},
        {{"demo", dir.path("shots.png"), "--quiet"}, ""}, // a folder of that name is a folder
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1]);
        const RunResult run = RunWfhost(c.args);
        if (c.message.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(dir.entries("shots.png").count("index.html"), 1U);
            continue;
        }
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One newline in all: the user gets a single line, with no usage text after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A refusal must come before anything is created, even when the fault lies in a picture
        // and not in the arguments. The one case that succeeds writes into shots.png, so it leaves
        // both of these paths alone.
        EXPECT_FALSE(std::filesystem::exists(dir.path("out")));
        EXPECT_FALSE(std::filesystem::exists(dir.path("new.jpg")));
    }
}

TEST(Help, EveryCommandHasHelp) {
    for (const char *command :
         {"list", "analyse", "sample", "plot", "resize", "check", "weights", "demo"}) {
        const RunResult run = RunWfhost({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        // rfind from position 0 succeeds only at the very start, so the usage line has to come
        // first.
        EXPECT_EQ(run.out.rfind(std::string("usage: wfhost ") + command, 0), 0U) << run.out;
        const RunResult asked = RunWfhost({"help", command});
        EXPECT_EQ(asked.status, 0) << command;
        // Both ways of asking must give the same text, to the byte.
        EXPECT_EQ(asked.out, run.out) << "wfhost help " << command;
    }
    const RunResult top = RunWfhost({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("demo"), std::string::npos);
    EXPECT_EQ(RunWfhost({"help"}).out, top.out);
    const RunResult unknown = RunWfhost({"help", "shrink"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command 'shrink'"), std::string::npos) << unknown.err;
}

TEST(CommandLine, ShortOptionsTakeAttachedValuesAsGetoptDoes) {
    struct Case {
        Arguments args;
        std::optional<long long> quality;
        std::optional<std::string> output;
        bool quiet;
        bool verbose;
        const char *refusal; // the message, or null when it parses
    };
    // An option that takes a value consumes the rest of its argument, even when it starts with a
    // dash as in "-q-3"; only flags can be followed by more letters. "-Qq70" is thus the flag Q
    // and then q with 70, and the refusal of "-Qx" names just the letter that is unknown.
    const Case cases[] = {
        {{"-q85"}, 85, {}, false, false, nullptr},
        {{"-q", "85"}, 85, {}, false, false, nullptr},
        {{"-q-3"}, -3, {}, false, false, nullptr},
        {{"-oout.png"}, {}, "out.png", false, false, nullptr},
        {{"-Qv"}, {}, {}, true, true, nullptr},
        {{"-Qq70"}, 70, {}, true, false, nullptr},
        {{"-Qx"}, {}, {}, false, false, "unknown option '-x'"},
        {{"-qfast"}, {}, {}, false, false, "--quality must be a whole number, not 'fast'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Fresh for each case, since parsing writes through the pointers below and a value left
        // from the case before would hide a failure.
        std::optional<long long> quality;
        std::optional<std::string> output;
        bool quiet = false;
        bool verbose = false;
        // Each entry ends with a pointer to where the result goes, and the type behind it decides
        // how the option is read: a number, a string or a flag. Flags have an empty value name.
        CommandLine line("test", "test", "",
                         {{"quality", 'q', "Q", "", &quality},
                          {"output", 'o', "FILE", "", &output},
                          {"quiet", 'Q', "", "", &quiet},
                          {"verbose", 'v', "", "", &verbose}});
        // Only the message is compared here. Letters before the refused one may already have been
        // stored, so the case's other fields do not count.
        if (c.refusal != nullptr) {
            try {
                line.parse(c.args);
                // Reached only if parse did not throw; without it an accepted bad argument would
                // pass unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const UsageError &error) {
                EXPECT_EQ(std::string(error.what()), c.refusal);
            }
            continue;
        }
        ASSERT_TRUE(line.parse(c.args));
        EXPECT_EQ(quality, c.quality);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(quiet, c.quiet);
        EXPECT_EQ(verbose, c.verbose);
    }
}

} // namespace
} // namespace wfhost::test
