// A page as a person's browser shows it: headless Chromium driven over its
// DevTools pipe (no network port, no driver program), for the tests of the
// pages wfhost writes.
#ifndef WFHOST_HEADLESS_BROWSER_H
#define WFHOST_HEADLESS_BROWSER_H

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wfhost::test {

// The browser to use: $WFHOST_CHROMIUM when set, else the first of
// chromium, chromium-browser and google-chrome on PATH; nullopt when none.
std::optional<std::string> FindChromium();

struct PageVisit {
    // Console errors, uncaught exceptions and failed loads, as the browser
    // reported them.
    std::vector<std::string> errors;
    // What `expression` evaluated to in the loaded page.
    nlohmann::json evaluated;
    // A PNG of the whole page at the given viewport width.
    std::string screenshot;
};

class HeadlessBrowser {
public:
    // Starts `executable` headless with a fresh profile in `profileDir`.
    // Throws std::runtime_error when it cannot be started.
    HeadlessBrowser(const std::string &executable, const std::string &profileDir);
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // Opens `url` in a new tab `width` CSS pixels wide, waits for its load
    // event, evaluates `expression` there and captures the page. Throws
    // std::runtime_error when the browser does not answer in time.
    PageVisit visit(const std::string &url, const std::string &expression, int width);

    // A tab kept open, for pages that are used step by step.
    struct Tab {
        std::string target;
        std::string session;
        int width = 0;
    };
    // Opens `url` in a new tab `width` CSS pixels wide (900 high), with the
    // page's own scripts on or off, and waits for its load event; errors()
    // starts afresh.
    Tab open(const std::string &url, int width, bool scripts = true);
    // What `expression` evaluates to in the tab, a promise awaited. Throws
    // std::runtime_error when it throws.
    nlohmann::json evaluate(const Tab &tab, const std::string &expression);
    // A PNG of the page as it now is, from the top down to `maxHeight` CSS
    // pixels (0: the whole page).
    std::string screenshot(const Tab &tab, double maxHeight = 0);
    void close(const Tab &tab);
    // What went wrong in the page since it was opened (as PageVisit::errors).
    const std::vector<std::string> &errors() const { return errors_; }

private:
    nlohmann::json call(const std::string &method, const nlohmann::json &params,
                        const std::string &session = "");
    // Reads messages until `done` accepts one; keeps every event seen.
    nlohmann::json readUntil(const std::string &what,
                             const std::function<bool(const nlohmann::json &)> &done);
    void collectError(const nlohmann::json &event);

    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string buffer_;
    int nextId_ = 1;
    std::vector<std::string> errors_;
};

} // namespace wfhost::test

#endif
