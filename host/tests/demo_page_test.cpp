// The demo page as a person sees it: wfhost demo writes it, headless
// Chromium opens it from the file system, and the test reads what the
// browser reports and what the page holds once loaded, then uses it as a
// reader would: steps a parameter, flips a comparison, looks at the
// difference, at a desktop's width and at a phone's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "headless_browser.h"
#include "loader.h"
#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Every image the page holds, loaded (lazy ones too), and the files its
// comparison can ask for, each tried.
constexpr const char *kSurvey = R"((async () => {
  const settle = img => img.complete ? Promise.resolve() :
      new Promise(done => { img.onload = img.onerror = done; });
  for (const img of document.images) img.loading = 'eager';
  await Promise.all([...document.images].map(settle));
  const data = JSON.parse(document.getElementById('demo-data').textContent);
  const files = new Set();
  for (const p of data.pictures) {
    files.add(p.whole);
    for (const v of p.views) {
      files.add(v.source);
      for (const e of data.entries) {
        for (const k of e.variants) {
          files.add(p.folder + '/' + v.crop + '-' + v.kind + '-' + k.stem + '.png');
        }
      }
    }
  }
  const missing = [];
  await Promise.all([...files].map(src => new Promise(done => {
    const img = new Image();
    img.onload = done;
    img.onerror = () => { missing.push(src); done(); };
    img.src = src;
  })));
  return {
    images: [...document.images].filter(i => i.getAttribute('src'))
        .map(i => ({src: i.getAttribute('src'), loaded: i.naturalWidth > 0})),
    files: [...files],
    missing,
    pixelated: [...document.querySelectorAll('.strip img:not(.smooth), .frame img')]
        .map(i => getComputedStyle(i).imageRendering),
    elsewhere: [...document.querySelectorAll('[src], [href]')]
        .map(e => e.getAttribute('src') || e.getAttribute('href'))
        .filter(u => /^([a-z]+:|\/\/)/i.test(u)),
  };
})())";

// Whether the page fits its window: nothing wider than the viewport, and
// each table whole in its box (or, where allowed, scrolling inside it).
constexpr const char *kFit = R"((() => ({
  overflow: document.documentElement.scrollWidth - window.innerWidth,
  tablesCut: [...document.querySelectorAll('.scroll')]
      .filter(box => box.scrollWidth > box.clientWidth + 1)
      .map(box => box.querySelector('table').id || box.querySelector('th').textContent),
  plots: [...document.querySelectorAll('.plots img')]
      .map(i => ({src: i.getAttribute('src'), width: i.clientWidth})),
}))())";

// Drives the comparison as a reader would and reports what it shows.
constexpr const char *kUse = R"((async () => {
  const $ = id => document.getElementById(id);
  const loaded = img => img.complete && img.naturalWidth > 0 ? Promise.resolve(true) :
      new Promise(done => { img.onload = () => done(true); img.onerror = () => done(false); });
  const change = (el, value, type) => {
    el.value = value;
    el.dispatchEvent(new Event(type, {bubbles: true}));
  };
  const shown = () => $('c-fig-a').querySelector('img');
  const result = {};
  const gaussian = [...$('c-a-kernel').options].find(o => o.text.startsWith('Gaussian'));
  change($('c-a-kernel'), gaussian.value, 'change');
  const range = $('c-a-param');
  result.steps = +range.max + 1;
  result.values = [];
  for (let i = 0; i <= +range.max; ++i) {
    change(range, i, 'input');
    result.values.push({label: $('c-a-value').textContent, src: shown().getAttribute('src'),
                        loaded: await loaded(shown())});
  }
  change(range, 0, 'input');
  const a = shown().getAttribute('src');
  document.querySelector('input[name=c-mode][value=flip]').click();
  result.flipMode = $('c-stage').className;
  result.beforeFlip = {src: shown().getAttribute('src'), caption: $('c-cap-a').textContent};
  $('c-flip').click();
  result.afterFlip = {src: shown().getAttribute('src'), caption: $('c-cap-a').textContent,
                      loaded: await loaded(shown())};
  result.bFile = $('c-fig-b').querySelector('img').getAttribute('src');
  result.a = a;
  document.querySelector('input[name=c-mode][value=diff]').click();
  result.diffVisible = $('c-fig-d').offsetWidth > 0 && $('c-fig-a').offsetWidth === 0;
  result.blend = getComputedStyle($('c-diff-a')).mixBlendMode;
  result.rendering = getComputedStyle($('c-diff-a')).imageRendering;
  await loaded($('c-diff-a'));
  await loaded($('c-diff-b'));
  const box = $('c-diff').getBoundingClientRect();
  result.diffBox = {x: box.left + window.scrollX, y: box.top + window.scrollY,
                    width: box.width, height: box.height};
  result.address = location.hash;
  return result;
})())";

// Sets B to A, so that their difference must be black.
constexpr const char *kSameAsA = R"((async () => {
  const $ = id => document.getElementById(id);
  $('c-b-kernel').value = $('c-a-kernel').value;
  $('c-b-kernel').dispatchEvent(new Event('change'));
  $('c-b-param').value = $('c-a-param').value;
  $('c-b-param').dispatchEvent(new Event('input'));
  const img = $('c-diff-b');
  await (img.complete ? Promise.resolve() : new Promise(done => { img.onload = done; }));
  await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
  return $('c-diff-a').getAttribute('src') === $('c-diff-b').getAttribute('src');
})())";

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += "\n  " + line;
    }
    return text;
}

std::optional<std::string> Chromium() {
    std::optional<std::string> chromium = FindChromium();
    if (!chromium && std::getenv("CI") != nullptr) {
        ADD_FAILURE() << "no chromium on PATH (or in WFHOST_CHROMIUM) for the page test";
    }
    return chromium;
}

// The PNG files under `folder`, as paths relative to it.
std::set<std::string> PngFiles(const std::filesystem::path &folder) {
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            files.insert(entry.path().lexically_relative(folder).string());
        }
    }
    return files;
}

// The largest sample in a rectangle of a screenshot.
unsigned Brightest(const std::string &png, const nlohmann::json &box) {
    const Image shot =
        DecodePng(reinterpret_cast<const std::uint8_t *>(png.data()), png.size(), 1U << 30);
    unsigned brightest = 0;
    const int x0 = static_cast<int>(std::ceil(box["x"].get<double>())) + 1;
    const int y0 = static_cast<int>(std::ceil(box["y"].get<double>())) + 1;
    const int x1 = static_cast<int>(box["x"].get<double>() + box["width"].get<double>()) - 1;
    const int y1 = static_cast<int>(box["y"].get<double>() + box["height"].get<double>()) - 1;
    const auto channels = static_cast<std::size_t>(shot.channels);
    for (int y = y0; y < y1 && y < shot.height; ++y) {
        for (int x = x0; x < x1 && x < shot.width; ++x) {
            const std::size_t at =
                (static_cast<std::size_t>(y) * static_cast<unsigned>(shot.width) +
                 static_cast<unsigned>(x)) *
                channels;
            for (std::size_t c = 0; c < std::min<std::size_t>(channels, 3); ++c) {
                brightest = std::max(brightest, shot.sample(at + c));
            }
        }
    }
    return brightest;
}

// Two pictures of the kind people bring: a photo-like one with a smooth
// sky, fine texture and a hard diagonal edge, and a screenshot-like one of
// dark strokes on white.
void WritePictures(const ScratchDir &dir) {
    WritePngFile(dir.path("garden.png"), MakeImage(180, 120, 3, 8, [](int x, int y, int c) {
                     if (y < 40) {
                         return 120U + static_cast<unsigned>(y) + 20U * static_cast<unsigned>(c);
                     }
                     if (x > 120) {
                         return y > 160 - x ? 30U : 230U;
                     }
                     const unsigned noise =
                         (static_cast<unsigned>(x * 7919 + y * 104729 + c * 31) * 2654435761U) >>
                         24U;
                     return 60U + noise / 2U;
                 }));
    WriteJpegFile(dir.path("notes.jpg"),
                  MakeImage(140, 100, 3, 8,
                            [](int x, int y, int) {
                                const bool stroke =
                                    (y % 14 < 9) && (y % 14 > 1) &&
                                    (x % 9 == 2 || x % 9 == 3 || (y % 14 == 5 && x % 9 < 6));
                                return stroke && x > 8 && x < 130 ? 20U : 250U;
                            }),
                  {}, 95);
}

TEST(DemoPage, TwoPicturesStepAParameterFlipAndFitDesktopAndPhone) {
    const std::optional<std::string> chromium = Chromium();
    if (!chromium) {
        GTEST_SKIP() << "no chromium on PATH; set WFHOST_CHROMIUM to run this test";
    }
    const ScratchDir dir;
    WritePictures(dir);
    const RunResult demo = RunWfhost({"demo", "--picture", dir.path("garden.png"), "--picture",
                                      dir.path("notes.jpg"), dir.path("demo")});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::filesystem::path page = std::filesystem::absolute(dir.path("demo/index.html"));
    std::filesystem::create_directory(dir.path("profile"));
    HeadlessBrowser browser(*chromium, dir.path("profile"));
    const std::string url = "file://" + page.string();

    const HeadlessBrowser::Tab wide = browser.open(url, 1200);
    const nlohmann::json survey = browser.evaluate(wide, kSurvey);
    EXPECT_TRUE(browser.errors().empty()) << Joined(browser.errors());
    for (const nlohmann::json &image : survey["images"]) {
        EXPECT_TRUE(image["loaded"].get<bool>()) << image["src"];
    }
    EXPECT_TRUE(survey["missing"].empty()) << survey["missing"];
    EXPECT_TRUE(survey["elsewhere"].empty()) << survey["elsewhere"];
    for (const nlohmann::json &rendering : survey["pixelated"]) {
        EXPECT_EQ(rendering, "pixelated");
    }
    // Every picture in the folder is one the page can show, and no other.
    std::set<std::string> reachable;
    for (const nlohmann::json &file : survey["files"]) {
        reachable.insert(file.get<std::string>());
    }
    EXPECT_EQ(reachable, PngFiles(dir.path("demo")));

    const nlohmann::json fit = browser.evaluate(wide, kFit);
    EXPECT_LE(fit["overflow"].get<int>(), 0);
    EXPECT_TRUE(fit["tablesCut"].empty()) << fit["tablesCut"];
    for (const nlohmann::json &plot : fit["plots"]) {
        if (plot["src"] != "kernels.svg") {
            EXPECT_GE(plot["width"].get<int>(), 600) << plot["src"];
        }
    }
    const std::string top = browser.screenshot(wide);

    // Gaussian steps through its sampled values, each a picture of its own.
    const nlohmann::json use = browser.evaluate(wide, kUse);
    EXPECT_TRUE(browser.errors().empty()) << Joined(browser.errors());
    EXPECT_GE(use["steps"].get<int>(), 8) << use;
    std::set<std::string> sources;
    for (const nlohmann::json &step : use["values"]) {
        EXPECT_TRUE(step["loaded"].get<bool>()) << step;
        EXPECT_EQ(step["label"].get<std::string>().rfind("ぼかし (blur) ", 0), 0U) << step;
        sources.insert(step["src"].get<std::string>());
    }
    EXPECT_EQ(sources.size(), use["values"].size());
    EXPECT_EQ(use["values"][0]["label"], "ぼかし (blur) 1");
    EXPECT_NE(use["a"].get<std::string>().find("Gaussian-1.png"), std::string::npos) << use["a"];
    // Flipping shows B in A's place.
    EXPECT_EQ(use["flipMode"], "stage flip");
    EXPECT_EQ(use["beforeFlip"]["src"], use["a"]);
    EXPECT_EQ(use["afterFlip"]["src"], use["bFile"]);
    EXPECT_NE(use["afterFlip"]["src"], use["a"]);
    EXPECT_EQ(use["afterFlip"]["caption"].get<std::string>().rfind("B: ", 0), 0U);
    EXPECT_TRUE(use["afterFlip"]["loaded"].get<bool>());
    // The difference is a picture drawn by the browser: A over B, blended.
    EXPECT_TRUE(use["diffVisible"].get<bool>());
    EXPECT_EQ(use["blend"], "difference");
    EXPECT_EQ(use["rendering"], "pixelated");
    EXPECT_EQ(use["address"].get<std::string>().rfind("#compare?", 0), 0U);
    EXPECT_GT(Brightest(browser.screenshot(wide), use["diffBox"]), 40U)
        << "Gaussian:1 against its foil should differ somewhere";
    ASSERT_TRUE(browser.evaluate(wide, kSameAsA).get<bool>());
    EXPECT_EQ(Brightest(browser.screenshot(wide), use["diffBox"]), 0U)
        << "a picture less itself is black";
    browser.close(wide);

    // A phone: nothing runs off the side.
    const HeadlessBrowser::Tab narrow = browser.open(url, 390);
    browser.evaluate(narrow, kSurvey);
    const nlohmann::json phone = browser.evaluate(narrow, kFit);
    EXPECT_TRUE(browser.errors().empty()) << Joined(browser.errors());
    EXPECT_LE(phone["overflow"].get<int>(), 0);
    const std::string small = browser.screenshot(narrow);
    browser.close(narrow);

    // The page as it looked, for people to inspect.
    ASSERT_GT(top.size(), 8U);
    EXPECT_EQ(top.substr(1, 3), "PNG");
    std::ofstream(WFHOST_PAGE_SCREENSHOT_PICTURES, std::ios::binary) << top;
    std::ofstream(WFHOST_PAGE_SCREENSHOT_NARROW, std::ios::binary) << small;
}

TEST(DemoPage, TheBuiltInPictureOpensWithEverythingInPlace) {
    const std::optional<std::string> chromium = Chromium();
    if (!chromium) {
        GTEST_SKIP() << "no chromium on PATH; set WFHOST_CHROMIUM to run this test";
    }
    const ScratchDir dir;
    const RunResult demo = RunWfhost({"demo", dir.path("demo")});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::filesystem::path page = std::filesystem::absolute(dir.path("demo/index.html"));
    std::filesystem::create_directory(dir.path("profile"));
    HeadlessBrowser browser(*chromium, dir.path("profile"));
    const PageVisit visit = browser.visit("file://" + page.string(), kSurvey, 1200);
    EXPECT_TRUE(visit.errors.empty()) << Joined(visit.errors);
    EXPECT_TRUE(visit.evaluated["missing"].empty()) << visit.evaluated["missing"];
    std::set<std::string> reachable;
    for (const nlohmann::json &file : visit.evaluated["files"]) {
        reachable.insert(file.get<std::string>());
    }
    EXPECT_EQ(reachable, PngFiles(dir.path("demo")));
    std::set<std::string> shown;
    for (const nlohmann::json &image : visit.evaluated["images"]) {
        shown.insert(image["src"].get<std::string>());
        EXPECT_TRUE(image["loaded"].get<bool>()) << image["src"];
    }
    for (const char *plot : {"kernels.svg", "response.svg", "step.svg"}) {
        EXPECT_EQ(shown.count(plot), 1U) << plot;
    }
    // The top of the page, the guide and the comparison, as the README
    // shows it.
    const HeadlessBrowser::Tab tab = browser.open("file://" + page.string(), 1200);
    const std::string top = browser.screenshot(tab, 2000);
    browser.close(tab);
    ASSERT_EQ(top.substr(1, 3), "PNG");
    std::ofstream(WFHOST_PAGE_SCREENSHOT, std::ios::binary) << top;

    // Without scripts the page still shows a comparison and every crop, and
    // hides the controls that would do nothing. (The test's own expression
    // runs whatever the page may do.)
    const HeadlessBrowser::Tab still = browser.open("file://" + page.string(), 1200, false);
    const nlohmann::json plain = browser.evaluate(still, R"((async () => {
      for (const img of document.images) img.loading = 'eager';
      await Promise.all([...document.images].map(i => i.complete ? 0 :
          new Promise(done => { i.onload = i.onerror = done; })));
      return {
        broken: [...document.images].filter(i => i.getAttribute('src') && i.naturalWidth === 0)
            .length,
        compared: [...document.querySelectorAll('#c-fig-a img, #c-fig-b img')]
            .filter(i => i.naturalWidth > 0).length,
        crops: document.querySelectorAll('.strip img').length,
        controls: document.getElementById('controls').offsetHeight,
        overflow: document.documentElement.scrollWidth - window.innerWidth,
      };
    })())");
    browser.close(still);
    EXPECT_EQ(plain["broken"], 0) << plain;
    EXPECT_EQ(plain["compared"], 2) << plain;
    EXPECT_GT(plain["crops"].get<int>(), 8 * 4 * 2) << plain;
    EXPECT_EQ(plain["controls"], 0) << plain;
    EXPECT_LE(plain["overflow"].get<int>(), 0) << plain;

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
