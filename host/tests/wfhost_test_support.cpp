#include "wfhost_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace wfhost::test {
namespace {

std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wfhost-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    root_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::set<std::string> ScratchDir::entries() const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(root_)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string ReadFile(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

RunResult RunWfhost(const std::vector<std::string> &args) {
    const ScratchDir capture;
    std::string command = ShellQuote(WFHOST_EXECUTABLE);
    for (const std::string &arg : args) {
        command += " " + ShellQuote(arg);
    }
    command += " >" + ShellQuote(capture.path("out")) + " 2>" + ShellQuote(capture.path("err")) +
               " </dev/null";
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status =
        WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    result.out = ReadFile(capture.path("out"));
    result.err = ReadFile(capture.path("err"));
    return result;
}

std::string PluginPath() {
    return WFHOST_PLUGIN;
}
std::string BrokenPluginPath() {
    return WFHOST_BROKEN_PLUGIN;
}
std::string NoEntryPluginPath() {
    return WFHOST_NO_ENTRY_PLUGIN;
}

} // namespace wfhost::test
