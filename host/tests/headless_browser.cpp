/*
 * Runs a headless Chromium as a child process and drives it with DevTools commands: JSON messages,
 * each ended by a zero byte, over one pipe in each direction. The constructor forks and hands the
 * child to ExecBrowser; the destructor asks the browser to quit, then ends its process group.
 * Every command goes through call(), which numbers it and lets readUntil() consume messages until
 * the matching reply, while collectError() picks the errors out of the events that pass. A Tab
 * from open() holds the ids that evaluate(), screenshot() and close() need, and visit() runs the
 * four in that order. The read buffer, the id counter and the error list are shared by all tabs,
 * so one command is in flight at a time.
 */
#include "headless_browser.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace wfhost::test {
namespace {

// Long enough for a cold start on a loaded two-core machine; a browser that
// takes longer has hung.
constexpr auto kPatience = std::chrono::seconds(60);

// Tries the folders of PATH in order and returns the first candidate that access() reports as
// executable. An unset PATH falls back to two standard folders.
std::optional<std::string> OnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The test is <= so that an empty last entry is tried too. With "/a:/b" (5 characters) start
    // goes 0, 3, 6 and the loop ends; min() turns the npos of the last search into the string's
    // length.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate =
            std::filesystem::path(folders.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    return std::nullopt;
}

// A write to a pipe may take only part of the bytes, so this goes on from `done` until all are
// sent. A call interrupted by a signal has sent nothing and is repeated.
void WriteAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("the browser closed its DevTools pipe");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Collects 6 bits per character and emits a byte whenever 8 or more are waiting. For "TWFu", T
// (19) and W (22) make 1238 in 12 bits; shifting out the lower 4 gives 77, 'M', and those 4 bits
// begin the next byte.
std::string Base64Decode(const std::string &text) {
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        }
        // Padding and line breaks are skipped. "TQ==" yields 12 bits, so one byte comes out and
        // the 4 left over are dropped at the end.
        if (value < 0) {
            continue;
        }
        // Old bits are not cleared but shifted out at the top, which unsigned arithmetic allows;
        // at most 12 bits are pending, so none still needed is lost.
        bits = (bits << 6U) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> static_cast<unsigned>(count)) & 0xFFU));
        }
    }
    return bytes;
}

} // namespace

std::optional<std::string> FindChromium() {
    // An empty variable counts as unset. A chosen path is returned unchecked, so a wrong one shows
    // only once the browser is started and talked to.
    if (const char *chosen = std::getenv("WFHOST_CHROMIUM"); chosen != nullptr && *chosen != 0) {
        return std::string(chosen);
    }
    // The order of names outranks the order of folders: a chromium in the last PATH folder wins
    // over a google-chrome in the first.
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
        if (std::optional<std::string> found = OnPath(name)) {
            return found;
        }
    }
    return std::nullopt;
}

namespace {

// The executable comes first because ExecBrowser uses argv[0] both as the path to run and as the
// program's name. --remote-debugging-pipe makes Chromium use fds 3 and 4, which ExecBrowser must
// therefore have in place.
std::vector<std::string> BrowserArguments(const std::string &executable,
                                          const std::string &profileDir) {
    std::vector<std::string> args = {executable,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--mute-audio",
                                     "--user-data-dir=" + profileDir,
                                     "--remote-debugging-pipe"};
    // Chromium refuses to start as root with its sandbox; only then is it
    // turned off.
    if (geteuid() == 0) {
        args.emplace_back("--no-sandbox");
    }
    args.emplace_back("about:blank");
    return args;
}

// In the forked child, which allocates nothing: the DevTools pipe on fds 3
// (commands in) and 4 (replies out), output to `log`, then the browser. The
// pipe ends are moved above 4 first, since they may be 3 or 4 themselves;
// dup2 leaves its copies open across exec.
[[noreturn]] void ExecBrowser(char *const *argv, int commands, int replies, const char *log) {
    // Makes the child the leader of a new process group whose id is its pid, which is what lets
    // the destructor signal the whole group with kill(-pid_).
    setpgid(0, 0);
    const int in = fcntl(commands, F_DUPFD_CLOEXEC, 10);
    const int out = fcntl(replies, F_DUPFD_CLOEXEC, 10);
    const int output = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || out < 0 || output < 0 || input < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(output, 2) < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) {
        // _exit skips the exit handlers and stdio buffers copied from the parent, which must run
        // and be flushed only there.
        _exit(127);
    }
    // execv returns only on failure. The parent then learns of it by the pipe closing, when it
    // next waits for a reply.
    execv(argv[0], argv);
    _exit(127);
}

} // namespace

HeadlessBrowser::HeadlessBrowser(const std::string &executable, const std::string &profileDir) {
    int commands[2];
    int replies[2];
    // Close-on-exec keeps the browser from inheriting the parent's ends. If it held a copy of the
    // command pipe's write end, it would not see end of file when the parent closes its own.
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes for the browser");
    }
    // Everything the child needs is built before the fork. argv only points into `args`, so that
    // vector must not change or go away before the exec.
    std::vector<std::string> args = BrowserArguments(executable, profileDir);
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The child opens this file before the browser runs, so `profileDir` must already exist;
    // otherwise the child exits with 127.
    const std::string log = (std::filesystem::path(profileDir) / "browser.log").string();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("cannot start the browser");
    }
    if (pid_ == 0) {
        ExecBrowser(argv.data(), commands[0], replies[1], log.c_str());
    }
    ::close(commands[0]);
    ::close(replies[1]);
    // Only the parent's own ends are kept. With its copy of replies[1] closed, a browser that dies
    // shows up in readUntil() as end of file.
    toBrowser_ = commands[1];
    fromBrowser_ = replies[0];
}

// Goes from polite to forceful: the close command, closed pipes, SIGTERM, and after five seconds
// SIGKILL. The child is waited for in either case, so no zombie stays behind.
HeadlessBrowser::~HeadlessBrowser() {
    try {
        // Uses WriteAll rather than call(), since no reply is awaited. The exception is caught
        // because one leaving a destructor would end the test program.
        if (pid_ > 0 && toBrowser_ >= 0) {
            WriteAll(toBrowser_,
                     nlohmann::json({{"id", nextId_++}, {"method", "Browser.close"}}).dump() +
                         '\0');
        }
    } catch (const std::exception &) {
        // Already gone: nothing to ask.
    }
    if (toBrowser_ >= 0) {
        ::close(toBrowser_);
    }
    if (fromBrowser_ >= 0) {
        ::close(fromBrowser_);
    }
    if (pid_ > 0) {
        // The browser and the helper processes it started share its group.
        kill(-pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // With WNOHANG, 0 means the child is still running; the call that returns its pid has also
        // reaped it.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(20000);
        }
    }
}

// Returns the first message that `done` accepts. Those before it are used up, leaving only what
// collectError() recorded, so a caller cannot go back to an earlier event. The deadline covers the
// whole wait, not each message.
nlohmann::json HeadlessBrowser::readUntil(const std::string &what,
                                          const std::function<bool(const nlohmann::json &)> &done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (true) {
        // One read may bring several messages or part of one. Only the text up to the first zero
        // byte is parsed; the rest stays in buffer_ for the next turn or the next call.
        const std::size_t end = buffer_.find('\0');
        if (end != std::string::npos) {
            nlohmann::json message = nlohmann::json::parse(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
            collectError(message);
            if (done(message)) {
                return message;
            }
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("the browser did not answer in time (" + what + ")");
        }
        pollfd ready{fromBrowser_, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        char chunk[65536];
        // A poll that timed out counts as zero bytes, so nothing is appended and the next turn
        // reports the timeout. Zero bytes after a successful poll mean the pipe was closed.
        const ssize_t n = polled > 0 ? read(fromBrowser_, chunk, sizeof chunk) : 0;
        if (polled > 0 && n <= 0) {
            throw std::runtime_error("the browser closed its DevTools pipe (" + what + ")");
        }
        buffer_.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
}

nlohmann::json HeadlessBrowser::call(const std::string &method, const nlohmann::json &params,
                                     const std::string &session) {
    const int id = nextId_++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    // The session id directs the command to one tab; without it the command goes to the browser as
    // a whole.
    if (!session.empty()) {
        message["sessionId"] = session;
    }
    WriteAll(toBrowser_, message.dump() + '\0');
    // Events carry no id and so read as 0, which never matches, as ids start at 1.
    const nlohmann::json reply =
        readUntil(method, [&](const nlohmann::json &m) { return m.value("id", 0) == id; });
    if (reply.contains("error")) {
        throw std::runtime_error(method + " failed: " + reply["error"].dump());
    }
    return reply["result"];
}

// Called for every message, replies included; those have no method and match nothing. The session
// is not looked at, so errors from every attached tab land in the same list.
void HeadlessBrowser::collectError(const nlohmann::json &message) {
    const std::string method = message.value("method", "");
    const nlohmann::json params = message.value("params", nlohmann::json::object());
    if (method == "Runtime.exceptionThrown") {
        errors_.push_back("exception: " + params["exceptionDetails"].dump());
    } else if (method == "Runtime.consoleAPICalled" &&
               (params.value("type", "") == "error" || params.value("type", "") == "assert")) {
        errors_.push_back("console." + params.value("type", "") + ": " + params["args"].dump());
    } else if (method == "Log.entryAdded" && params["entry"].value("level", "") == "error") {
        errors_.push_back(params["entry"].value("text", "") + " " +
                          params["entry"].value("url", ""));
    }
}

HeadlessBrowser::Tab HeadlessBrowser::open(const std::string &url, int width, bool scripts) {
    errors_.clear();
    Tab tab;
    tab.width = width;
    // The tab starts blank so that events, viewport and script setting are in force before the
    // real page begins to load.
    tab.target =
        call("Target.createTarget", {{"url", "about:blank"}})["targetId"].get<std::string>();
    // In flattened mode the tab's messages travel on the same pipe with a top-level sessionId, the
    // field that call() writes and the load check below reads.
    tab.session =
        call("Target.attachToTarget", {{"targetId", tab.target}, {"flatten", true}})["sessionId"]
            .get<std::string>();
    for (const char *domain : {"Page.enable", "Runtime.enable", "Log.enable"}) {
        call(domain, nlohmann::json::object(), tab.session);
    }
    // A scale factor of 1 makes one CSS pixel one pixel of the screenshot.
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}},
         tab.session);
    if (!scripts) {
        call("Emulation.setScriptExecutionDisabled", {{"value", true}}, tab.session);
    }
    call("Page.navigate", {{"url", url}}, tab.session);
    // The session is compared as well, so that another open tab's load event does not end the
    // wait.
    readUntil("the page's load event", [&](const nlohmann::json &m) {
        return m.value("method", "") == "Page.loadEventFired" &&
               m.value("sessionId", "") == tab.session;
    });
    return tab;
}

// returnByValue brings the result back as JSON instead of a handle to an object in the page. A
// rejected promise is reported like a thrown exception.
nlohmann::json HeadlessBrowser::evaluate(const Tab &tab, const std::string &expression) {
    const nlohmann::json evaluated = call(
        "Runtime.evaluate",
        {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, tab.session);
    if (evaluated.contains("exceptionDetails")) {
        throw std::runtime_error("the check failed in the page: " +
                                 evaluated["exceptionDetails"].dump());
    }
    // An expression that yields undefined has no value field and gives a JSON null.
    return evaluated["result"].value("value", nlohmann::json());
}

std::string HeadlessBrowser::screenshot(const Tab &tab, double maxHeight) {
    const nlohmann::json metrics =
        call("Page.getLayoutMetrics", nlohmann::json::object(), tab.session);
    double height = metrics["cssContentSize"].value("height", 900.0);
    // The limit only shortens: with 600, a page 1500 high is cut to 600 and one 400 high stays
    // 400.
    if (maxHeight > 0 && height > maxHeight) {
        height = maxHeight;
    }
    // The clip may reach below the 900-pixel viewport, which captureBeyondViewport permits.
    const nlohmann::json shot = call(
        "Page.captureScreenshot",
        {{"format", "png"},
         {"captureBeyondViewport", true},
         {"clip", {{"x", 0}, {"y", 0}, {"width", tab.width}, {"height", height}, {"scale", 1}}}},
        tab.session);
    return Base64Decode(shot["data"].get<std::string>());
}

// Sent without a session, as it concerns the target itself. Within the class this name hides the
// POSIX close, hence the `::close` used for descriptors.
void HeadlessBrowser::close(const Tab &tab) {
    call("Target.closeTarget", {{"targetId", tab.target}});
}

PageVisit HeadlessBrowser::visit(const std::string &url, const std::string &expression, int width) {
    const Tab tab = open(url, width);
    PageVisit visit;
    visit.evaluated = evaluate(tab, expression);
    visit.screenshot = screenshot(tab);
    close(tab);
    // Copied last, so that errors read while evaluating, capturing and closing are included.
    visit.errors = errors_;
    return visit;
}

} // namespace wfhost::test
