#include "wfhost_test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "output_file.h"
#include "picture_file.h"

namespace wfhost::test {
namespace {

std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

int StatusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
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

std::set<std::string> ScratchDir::entries(const std::string &folder) const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(root_ / folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

void WriteJpegFile(const std::string &path, const Image &image, const PictureMetadata &metadata,
                   int quality) {
    OutputFile file(path);
    WritePicture(file, image, metadata, {FileFormat::Jpeg, quality});
    file.commit();
}

std::string ReadFile(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

RunResult RunWfhost(const std::vector<std::string> &args, const RunOptions &options) {
    const ScratchDir capture;
    std::string command;
    if (!options.directory.empty()) {
        command = "cd " + ShellQuote(options.directory) + " && ";
    }
    command += "exec " + ShellQuote(WFHOST_EXECUTABLE);
    for (const std::string &arg : args) {
        command += " " + ShellQuote(arg);
    }
    command += " >" + ShellQuote(options.output.empty() ? capture.path("out") : options.output) +
               " 2>" + ShellQuote(capture.path("err")) + " <" + ShellQuote(options.input);
    RunResult result;
    result.status = StatusOf(std::system(command.c_str()));
    result.out = ReadFile(capture.path("out"));
    result.err = ReadFile(capture.path("err"));
    return result;
}

int StartWfhost(const std::vector<std::string> &args, const std::string &errors) {
    std::vector<std::string> argv = {WFHOST_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (std::string &arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start wfhost");
    }
    return pid;
}

int WaitForWfhost(int pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) {
        throw std::runtime_error("cannot wait for wfhost");
    }
    return StatusOf(raw);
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
