// The demo page as a person sees it: wfhost demo writes it, headless
// Chromium opens it from the file system, and the test reads what the
// browser reports and what the page holds once loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "headless_browser.h"
#include "loader.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// What the page holds once loaded, gathered in the page itself.
constexpr const char *kSurvey = R"((() => {
  const table = document.querySelector('table.analysis');
  const firstStrip = [...document.querySelectorAll('.strip')][0];
  const tops = firstStrip ? [...firstStrip.children].map(f => f.offsetTop) : [];
  return {
    images: [...document.images].map(i => ({src: i.getAttribute('src'),
                                             loaded: i.complete && i.naturalWidth > 0})),
    kernels: table ? [...table.tBodies[0].rows].map(r => r.cells[0].textContent) : [],
    columns: table ? table.tHead.rows[0].cells.length : 0,
    magnified: [...document.querySelectorAll('.view img:not(.smooth)')]
                 .map(i => getComputedStyle(i).imageRendering),
    scripts: document.scripts.length,
    elsewhere: [...document.querySelectorAll('[src], [href]')]
                 .map(e => e.getAttribute('src') || e.getAttribute('href'))
                 .filter(u => /^([a-z]+:|\/\/)/i.test(u)),
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    rowsInFirstStrip: new Set(tops).size,
  };
})())";

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += "\n  " + line;
    }
    return text;
}

TEST(DemoPage, OpensFromTheFileSystemWithEverythingInPlace) {
    const std::optional<std::string> chromium = FindChromium();
    if (!chromium) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "no chromium on PATH (or in WFHOST_CHROMIUM) for the page test";
        }
        GTEST_SKIP() << "no chromium on PATH; set WFHOST_CHROMIUM to run this test";
    }
    const ScratchDir dir;
    const RunResult demo = RunWfhost({"demo", dir.path("demo")});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::filesystem::path page = std::filesystem::absolute(dir.path("demo/index.html"));
    std::filesystem::create_directory(dir.path("profile"));
    HeadlessBrowser browser(*chromium, dir.path("profile"));

    // Wide enough for all the kernels of a crop side by side.
    const PageVisit wide = browser.visit("file://" + page.string(), kSurvey, 1600);
    EXPECT_TRUE(wide.errors.empty()) << Joined(wide.errors);
    const nlohmann::json &survey = wide.evaluated;
    std::set<std::string> shown;
    for (const nlohmann::json &image : survey["images"]) {
        shown.insert(image["src"].get<std::string>());
        EXPECT_TRUE(image["loaded"].get<bool>()) << image["src"];
    }
    for (const char *plot : {"kernels.svg", "response.svg", "step.svg"}) {
        EXPECT_EQ(shown.count(plot), 1U) << plot;
    }
    for (const std::string &name : dir.entries("demo")) {
        if (std::filesystem::path(name).extension() == ".png") {
            EXPECT_EQ(shown.count(name), 1U) << name;
        }
    }
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    ASSERT_EQ(survey["kernels"].size(), catalogue.size()) << survey["kernels"];
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        EXPECT_EQ(survey["kernels"][i].get<std::string>().find(catalogue[i]->name), 0U)
            << survey["kernels"][i];
    }
    EXPECT_EQ(survey["columns"], 11);
    EXPECT_FALSE(survey["magnified"].empty());
    for (const nlohmann::json &rendering : survey["magnified"]) {
        EXPECT_EQ(rendering, "pixelated");
    }
    EXPECT_EQ(survey["scripts"], 0);
    EXPECT_TRUE(survey["elsewhere"].empty()) << survey["elsewhere"];
    EXPECT_LE(survey["overflow"].get<int>(), 0);
    EXPECT_EQ(survey["rowsInFirstStrip"], 1);

    // A narrow window wraps the columns instead of scrolling sideways.
    const PageVisit narrow = browser.visit("file://" + page.string(), kSurvey, 800);
    EXPECT_TRUE(narrow.errors.empty()) << Joined(narrow.errors);
    EXPECT_LE(narrow.evaluated["overflow"].get<int>(), 0);
    EXPECT_GT(narrow.evaluated["rowsInFirstStrip"].get<int>(), 1);

    // The page as it looked, for people to inspect.
    ASSERT_GT(wide.screenshot.size(), 8U);
    EXPECT_EQ(wide.screenshot.substr(1, 3), "PNG");
    std::ofstream(WFHOST_PAGE_SCREENSHOT, std::ios::binary) << wide.screenshot;

    // The survey sees a broken page as broken: one picture gone is one
    // error and one image that does not resolve.
    std::filesystem::remove(dir.path("demo/step.svg"));
    const PageVisit broken = browser.visit("file://" + page.string(), kSurvey, 1200);
    EXPECT_EQ(broken.errors.size(), 1U) << Joined(broken.errors);
    std::size_t unresolved = 0;
    for (const nlohmann::json &image : broken.evaluated["images"]) {
        unresolved += image["loaded"].get<bool>() ? 0U : 1U;
    }
    EXPECT_EQ(unresolved, 1U);
}

} // namespace
} // namespace wfhost::test
