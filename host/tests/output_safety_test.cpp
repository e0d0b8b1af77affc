// A user's files come to no harm: an output that is not a regular file is
// written through and stays what it was, a link keeps linking, a replaced
// file keeps its permissions, "-" means the standard streams, and neither a
// failure nor a signal leaves anything behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "output_file.h"
#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

constexpr std::uint64_t kCap = 1ULL << 30;
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

Image SmallPicture() {
    return MakeImage(8, 6, 3, 8,
                     [](int x, int y, int c) { return static_cast<unsigned>(x * 30 + y * 7 + c); });
}

// The two commands that write a named file, each with its output at `target`.
struct Writer {
    const char *name;
    std::function<std::vector<std::string>(const std::string &input, const std::string &target)>
        args;
    // What the data written to `target` starts with or contains.
    std::string (*signature)(const std::string &target);
};

const Writer kWriters[] = {
    {"resize",
     [](const std::string &input, const std::string &target) {
         return std::vector<std::string>{"resize", input, target, "-k", "Bilinear", "-W", "4"};
     },
     [](const std::string &) { return std::string(kPngSignature); }},
    {"plot",
     [](const std::string &, const std::string &target) {
         return std::vector<std::string>{"plot", "Bilinear", "-o", target};
     },
     // A graph drawn into pixels for a .png name, else SVG.
     [](const std::string &target) {
         return target.size() > 4 && target.substr(target.size() - 4) == ".png"
                    ? std::string(kPngSignature)
                    : std::string("<svg");
     }},
};

mode_t FileType(const std::string &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

mode_t Permissions(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Reads everything that arrives on a thread of its own, until the writer
// closes its end or, once stop() is called, nothing more comes. `open` gives
// the descriptor to read, or -1 when stopped before there was one; it must
// not block for long.
class Drain {
public:
    using Opener = std::function<int(const std::atomic<bool> &stopping)>;
    explicit Drain(Opener open) {
        thread_ = std::thread([this, open = std::move(open)] {
            const int descriptor = open(stopping_);
            if (descriptor < 0) {
                return;
            }
            char buffer[65536];
            for (;;) {
                pollfd watch{descriptor, POLLIN, 0};
                if (poll(&watch, 1, 50) == 0) {
                    if (stopping_) {
                        break;
                    }
                    continue;
                }
                const ssize_t got = read(descriptor, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                received_.append(buffer, static_cast<std::size_t>(got));
            }
            close(descriptor);
        });
    }
    std::string stop() {
        stopping_ = true;
        thread_.join();
        return received_;
    }

private:
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::string received_;
};

// Accepts one connection on a listening socket, giving up when stopped. A
// connection made before this thread first ran waits in the backlog, so the
// listener is looked at once more after the stop.
int AcceptOne(int listener, const std::atomic<bool> &stopping) {
    for (;;) {
        const bool stopped = stopping;
        pollfd watch{listener, POLLIN, 0};
        if (poll(&watch, 1, stopped ? 0 : 50) > 0) {
            return accept(listener, nullptr, nullptr);
        }
        if (stopped) {
            return -1;
        }
    }
}

TEST(OutputSafety, TargetsThatAreNotRegularFilesAreWrittenThrough) {
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        // A FIFO.
        {
            const ScratchDir dir;
            WritePngFile(dir.path("in.png"), SmallPicture());
            const std::string fifo = dir.path("fifo");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            // Opened without waiting for a writer; a FIFO that has never had
            // one does not report its end to poll.
            Drain drain([&](const std::atomic<bool> &) {
                return open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            });
            const RunResult run = RunWfhost(writer.args(dir.path("in.png"), fifo));
            const std::string data = drain.stop();
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(FileType(fifo), S_IFIFO) << "the FIFO was replaced";
            EXPECT_NE(data.find(writer.signature(fifo)), std::string::npos) << "FIFO";
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"fifo", "in.png"}));
        }
        // A Unix socket with a listener.
        {
            const ScratchDir dir;
            WritePngFile(dir.path("in.png"), SmallPicture());
            const std::string path = dir.path("socket");
            const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path);
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ASSERT_EQ(listen(listener, 1), 0);
            Drain drain(
                [&](const std::atomic<bool> &stopping) { return AcceptOne(listener, stopping); });
            const RunResult run = RunWfhost(writer.args(dir.path("in.png"), path));
            const std::string data = drain.stop();
            close(listener);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(FileType(path), S_IFSOCK) << "the socket was replaced";
            EXPECT_NE(data.find(writer.signature(path)), std::string::npos) << "socket";
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.png", "socket"}));
        }
        // A terminal: the far end of a pseudo-terminal, set raw so that the
        // bytes pass unchanged.
        {
            const ScratchDir dir;
            WritePngFile(dir.path("in.png"), SmallPicture());
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master, 0);
            ASSERT_EQ(grantpt(master), 0);
            ASSERT_EQ(unlockpt(master), 0);
            const std::string terminal = ptsname(master);
            const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
            termios mode{};
            tcgetattr(slave, &mode);
            cfmakeraw(&mode);
            tcsetattr(slave, TCSANOW, &mode);
            Drain drain([&](const std::atomic<bool> &) { return dup(master); });
            const RunResult run = RunWfhost(writer.args(dir.path("in.png"), terminal));
            const std::string data = drain.stop();
            EXPECT_EQ(FileType(terminal), S_IFCHR);
            close(slave);
            close(master);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(data.find(writer.signature(terminal)), std::string::npos) << "terminal";
        }
        // A character device made here (only root may): a null device.
        if (geteuid() == 0) {
            const ScratchDir dir;
            WritePngFile(dir.path("in.png"), SmallPicture());
            const std::string device = dir.path("null");
            ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            const RunResult run = RunWfhost(writer.args(dir.path("in.png"), device));
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(FileType(device), S_IFCHR) << "the device was replaced";
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.png", "null"}));
        }
    }
}

TEST(OutputSafety, DirectoriesAndBlockDevicesAreRefused) {
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), SmallPicture());
    std::filesystem::create_directory(dir.path("folder"));
    std::vector<std::pair<std::string, std::string>> targets = {
        {dir.path("folder"), "is a directory"}, {dir.path("folder") + "/", "names a directory"}};
    if (geteuid() == 0) {
        const std::string device = dir.path("disk");
        // A loop device number: nothing is ever opened, the type is enough.
        ASSERT_EQ(mknod(device.c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
        targets.emplace_back(device, "is a block device");
    }
    const std::set<std::string> before = dir.entries();
    for (const Writer &writer : kWriters) {
        for (const auto &[target, message] : targets) {
            SCOPED_TRACE(std::string(writer.name) + " to " + target);
            const RunResult run = RunWfhost(writer.args(dir.path("in.png"), target));
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
            EXPECT_EQ(dir.entries(), before);
            EXPECT_TRUE(std::filesystem::is_empty(dir.path("folder")));
        }
    }
}

TEST(OutputSafety, DashMeansStandardInputAndOutput) {
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), SmallPicture());
    RunOptions options;
    options.input = dir.path("in.png");
    options.directory = dir.path("");
    const RunResult resized = RunWfhost({"resize", "-", "-", "-k", "Bilinear", "-W", "4"}, options);
    ASSERT_EQ(resized.status, 0) << resized.err;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(resized.out.data());
    const Image out = DecodePng(bytes, resized.out.size(), kCap);
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 3);

    const RunResult plotted = RunWfhost({"plot", "Bilinear", "-o", "-"}, options);
    ASSERT_EQ(plotted.status, 0) << plotted.err;
    EXPECT_NE(plotted.out.find("</svg>"), std::string::npos);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.png"})) << "a file named '-' appeared";
}

TEST(OutputSafety, OutputThatCannotBeWrittenIsAFailure) {
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), SmallPicture());
    const std::string in = dir.path("in.png");
    const std::vector<std::vector<std::string>> toStandardOutput = {
        {"list"},
        {"sample", "Lanczos"},
        {"weights", "Lanczos", "--scale", "0.5"},
        {"analyse"},
        {"check"},
        {"plot", "-o", "-"},
        {"resize", in, "-", "-W", "4"},
        {"resize", in, "-", "-W", "4", "--format", "jpeg"},
        {"--help"},
        {"--version"},
        {"help", "resize"},
        {"demo", "--help"},
    };
    RunOptions full;
    full.output = "/dev/full";
    for (const std::vector<std::string> &args : toStandardOutput) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : std::string()));
        const RunResult run = RunWfhost(args, full);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot write standard output"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
    }
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const RunResult run = RunWfhost(writer.args(in, "/dev/full"));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot write '/dev/full'"), std::string::npos) << run.err;
    }
}

TEST(OutputSafety, LinksUpdateTheFileTheyName) {
    struct LinkCase {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links; // name -> link text
        std::string output;                                     // what the command writes to
        std::string file;                                       // where the data must land
        bool fileExists;
    };
    const std::vector<LinkCase> cases = {
        {"link to a file", {{"out.png", "real/picture.png"}}, "out.png", "real/picture.png", true},
        {"chain of links",
         {{"first.png", "second.png"}, {"second.png", "real/picture.png"}},
         "first.png",
         "real/picture.png",
         true},
        {"link relative to its own folder",
         {{"real/alias.png", "picture.png"}},
         "real/alias.png",
         "real/picture.png",
         true},
        {"link to a file not there yet",
         {{"out.png", "real/new.png"}},
         "out.png",
         "real/new.png",
         false},
    };
    for (const Writer &writer : kWriters) {
        for (const LinkCase &link : cases) {
            SCOPED_TRACE(std::string(writer.name) + ": " + link.what);
            const ScratchDir dir;
            WritePngFile(dir.path("in.png"), SmallPicture());
            std::filesystem::create_directory(dir.path("real"));
            if (link.fileExists) {
                WriteTextFile(dir.path(link.file), "old contents");
                chmod(dir.path(link.file).c_str(), 0640);
            }
            for (const auto &[name, text] : link.links) {
                std::filesystem::create_symlink(text, dir.path(name));
            }
            const auto before = dir.entries();
            const RunResult run = RunWfhost(writer.args(dir.path("in.png"), dir.path(link.output)));
            ASSERT_EQ(run.status, 0) << run.err;
            for (const auto &[name, text] : link.links) {
                EXPECT_EQ(FileType(dir.path(name)), S_IFLNK) << name << " is no longer a link";
                EXPECT_EQ(std::filesystem::read_symlink(dir.path(name)).string(), text);
            }
            EXPECT_EQ(FileType(dir.path(link.file)), S_IFREG);
            EXPECT_NE(ReadFile(dir.path(link.file)).find(writer.signature(link.output)),
                      std::string::npos);
            if (link.fileExists) {
                EXPECT_EQ(Permissions(dir.path(link.file)), 0640U);
            }
            EXPECT_EQ(dir.entries(), before) << "a temporary file was left beside the link";
            std::set<std::string> real = {std::filesystem::path(link.file).filename().string()};
            for (const auto &[name, text] : link.links) {
                if (name.rfind("real/", 0) == 0) {
                    real.insert(name.substr(5));
                }
            }
            EXPECT_EQ(dir.entries("real"), real) << "a temporary file was left beside the file";
        }
    }
}

TEST(OutputSafety, ReplacedFileKeepsItsPermissionsAndOwner) {
    for (const Writer &writer : kWriters) {
        for (const mode_t mode : {0600U, 0640U, 0755U, 0444U, 02770U}) {
            SCOPED_TRACE(std::string(writer.name) + " over mode 0" + std::to_string(mode));
            const ScratchDir dir;
            WritePngFile(dir.path("in.png"), SmallPicture());
            const std::string target = dir.path("out");
            WriteTextFile(target, "old contents");
            const bool root = geteuid() == 0;
            if (root) {
                ASSERT_EQ(chown(target.c_str(), 4321, 8765), 0);
            }
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            const RunResult run = RunWfhost(writer.args(dir.path("in.png"), target));
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(ReadFile(target).find(writer.signature(target)), std::string::npos);
            EXPECT_EQ(Permissions(target), mode);
            if (root) {
                struct stat info {};
                stat(target.c_str(), &info);
                EXPECT_EQ(info.st_uid, 4321U);
                EXPECT_EQ(info.st_gid, 8765U);
            }
        }
    }
    // A new file gets the mode a plain create would give it.
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), SmallPicture());
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(RunWfhost(kWriters[0].args(dir.path("in.png"), dir.path("new.png"))).status, 0);
    EXPECT_EQ(Permissions(dir.path("new.png")), 0666U & ~mask);
}

TEST(OutputSafety, AnInputIsNeverItsOwnOutputUnlessInPlace) {
    const ScratchDir dir;
    // A replaced file is a new one, which the hard link no longer names.
    const auto fresh = [&] {
        std::filesystem::remove(dir.path("hard.png"));
        WritePngFile(dir.path("in.png"), SmallPicture());
        WritePngFile(dir.path("other.png"), SmallPicture());
        std::filesystem::create_hard_link(dir.path("in.png"), dir.path("hard.png"));
    };
    fresh();
    std::filesystem::create_symlink("in.png", dir.path("link.png"));
    const std::string before = ReadFile(dir.path("in.png"));
    const std::set<std::string> entries = dir.entries();
    RunOptions here;
    here.directory = dir.path("");
    RunOptions fromIt = here;
    fromIt.input = dir.path("in.png");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        RunOptions options;
        std::string message;
    };
    const std::string itself = "is the input file itself; give --in-place to replace it";
    const std::vector<Case> cases = {
        {"the same name", {"in.png", "in.png"}, here, itself},
        {"another path to it", {"./in.png", dir.path("in.png")}, here, itself},
        {"a symbolic link to it", {"in.png", "link.png"}, here, itself},
        {"a hard link to it", {"hard.png", "in.png"}, here, itself},
        {"standard input read from it", {"-", "in.png"}, fromIt, itself},
        {"-o naming it", {"in.png", "-o", "link.png"}, here, itself},
        {"a batch into its own folder",
         {"in.png", "other.png", "-o", "."},
         here,
         "would replace its own input; choose another -o, or give --in-place"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"resize", "-W", "4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult refused = RunWfhost(args, c.options);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_EQ(ReadFile(dir.path("in.png")), before);
        EXPECT_EQ(dir.entries(), entries);

        args.push_back("--in-place");
        const RunResult replaced = RunWfhost(args, c.options);
        EXPECT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_EQ(ReadPngFile(dir.path("in.png"), kCap).width, 4);
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.png")));
        fresh();
    }
    // Written straight into through standard output, the file would be
    // destroyed while it is read: refused even with --in-place.
    RunOptions intoIt = here;
    intoIt.output = dir.path("in.png");
    const RunResult appended =
        RunWfhost({"resize", "-W", "4", "in.png", "-", "--in-place"}, intoIt);
    EXPECT_EQ(appended.status, 2);
    EXPECT_NE(appended.err.find("standard output is the input file itself"), std::string::npos)
        << appended.err;
}

TEST(OutputSafety, AFileTheUserMayNotWriteIsNotReplaced) {
    // In a folder anyone may write to, a file the user may not write could
    // be renamed over; cp would refuse to replace it, and so does wfhost.
    // As root, whom no permission bits stop, the test runs wfhost as
    // nobody against root's file.
    const ScratchDir dir;
    const bool root = geteuid() == 0;
    RunOptions options;
    options.user = root ? 65534 : -1;
    ASSERT_EQ(chmod(dir.path("").c_str(), 0777), 0);
    WritePngFile(dir.path("in.png"), SmallPicture());
    WriteTextFile(dir.path("theirs"), "not yours to replace");
    ASSERT_EQ(chmod(dir.path("in.png").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.path("theirs").c_str(), root ? 0644 : 0444), 0);
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const RunResult run =
            RunWfhost(writer.args(dir.path("in.png"), dir.path("theirs")), options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Lines(run.err).at(0), "wfhost " + std::string(writer.name) + ": cannot write '" +
                                            dir.path("theirs") + "': Permission denied");
        EXPECT_EQ(ReadFile(dir.path("theirs")), "not yours to replace");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.png", "theirs"}));
    }
}

// Whether wfhost (process `pid`) is writing a temporary file in `dir`: one
// with a name there, or one without a name that it holds open, which /proc
// shows as "DIR/#INODE (deleted)".
bool WritingTemporary(const ScratchDir &dir, int pid) {
    for (const std::string &name : dir.entries()) {
        if (name.find(".tmp-") != std::string::npos) {
            return true;
        }
    }
    std::error_code error;
    const std::string unnamed = dir.path("#");
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind(unnamed, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(OutputSafety, SignalDuringAWriteLeavesNoTemporaryFile) {
    const ScratchDir dir;
    // Noise compresses badly, so the write of the enlarged picture lasts
    // long enough to be caught in the middle.
    unsigned state = 12345;
    const Image noise = MakeImage(2000, 1500, 3, 8, [&](int, int, int) {
        state = state * 1103515245U + 12345U;
        return (state >> 16) & 0xFFU;
    });
    WritePngFile(dir.path("in.png"), noise);
    // A signal that a handler can see removes a named temporary file; where
    // the file system gives files without a name, nothing is left even by
    // a death that no handler sees.
    struct Case {
        int signal;
        bool named; // temporary files named from the start
    };
    for (const Case &c : {Case{SIGINT, true}, Case{SIGTERM, true}, Case{SIGINT, false},
                          Case{SIGTERM, false}, Case{SIGKILL, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.named ? ", named" : ", unnamed"));
        const int pid = StartWfhost({"resize", dir.path("in.png"), dir.path("out.png"), "-k",
                                     "Bilinear", "--scale", "3", "-j", "1"},
                                    "/dev/null",
                                    c.named ? std::vector<std::string>{"WFHOST_NAMED_TEMPORARIES=1"}
                                            : std::vector<std::string>{});
        bool caught = false;
        for (;;) {
            int raw = 0;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                break; // finished before it was caught writing
            }
            if (WritingTemporary(dir, pid)) {
                kill(pid, c.signal);
                EXPECT_EQ(WaitForWfhost(pid), 128 + c.signal);
                caught = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(caught) << "wfhost finished before the signal could be sent";
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.png"}));
    }
}

TEST(OutputSafety, FailedDemoLeavesTheFolderAsItWas) {
    // Too little memory for the first resize: the demo fails after it has
    // made its test pictures.
    const ScratchDir dir;
    const RunResult fresh = RunWfhost({"demo", dir.path("new/demo"), "--max-memory", "100K"});
    EXPECT_EQ(fresh.status, 1);
    EXPECT_NE(fresh.err.find("memory cap"), std::string::npos) << fresh.err;
    EXPECT_TRUE(dir.entries().empty()) << "the folders it made are still there";

    std::filesystem::create_directory(dir.path("old"));
    WriteTextFile(dir.path("old/index.html"), "an earlier page");
    WriteTextFile(dir.path("old/notes.txt"), "the user's own");
    const RunResult existing = RunWfhost({"demo", dir.path("old"), "--max-memory", "100K"});
    EXPECT_EQ(existing.status, 1);
    EXPECT_EQ(dir.entries("old"), (std::set<std::string>{"index.html", "notes.txt"}));
    EXPECT_EQ(ReadFile(dir.path("old/index.html")), "an earlier page");
}

} // namespace
} // namespace wfhost::test
