// Frame files when something else goes wrong: other processes writing into
// the same folder, names the folder cannot take, a folder that changes
// under a run, leftovers of killed runs, paths that are not UTF-8 and
// header texts longer than one card.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "host_harness.h"

extern char **environ;

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string ReadText(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> FilesIn(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A host process started alongside others, with a registry of its own (a
// copy of the test's), so that each drives a camera of its own.
class HostProcess {
public:
    HostProcess(const std::filesystem::path &scratch, const std::filesystem::path &registry, Strings args)
        : out_(scratch / "out"), err_(scratch / "err") {
        const std::filesystem::path own = scratch / "registry.sqlite3";
        std::filesystem::copy_file(registry, own);
        std::vector<std::string> environment{"PLATFORM_REGISTRY=" + own.string()};
        for (char **variable = environ; *variable; ++variable)
            if (std::strncmp(*variable, "PLATFORM_REGISTRY=", 18) != 0) environment.push_back(*variable);
        std::vector<char *> envp;
        for (std::string &variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);

        args.insert(args.begin(), (BinDir() / "vantry-host").string());
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_GT(pid_, 0) << "cannot start " << argv[0];
    }
    ~HostProcess() {
        if (pid_ > 0) {
            if (!exited_) ::kill(pid_, SIGKILL);
            wait();
        }
    }

    bool running() {
        if (pid_ <= 0 || exited_) return false;
        exited_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return !exited_;
    }
    // True when the signal was sent to the running process.
    bool kill(int signal) { return running() && ::kill(pid_, signal) == 0; }

    // Waits for the process; its exit status, its output and errors.
    RunResult wait() {
        RunResult result;
        if (pid_ <= 0) return result;
        int status = status_;
        if (!exited_)
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        pid_ = -1;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadText(out_);
        result.err = ReadText(err_);
        return result;
    }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

class HostFrameFilesTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }

    std::filesystem::path folder(const std::string &name) {
        const std::filesystem::path path = output_ / name;
        std::filesystem::create_directories(path);
        return path;
    }
};

// Several processes saving into one folder at the same moments: every frame
// each of them took is there once, whole, under the name it printed.
TEST_F(HostFrameFilesTest, ProcessesSharingAFolderKeepEveryFrame) {
    constexpr int kRounds = 4, kProcesses = 3, kFrames = 3;
    const std::filesystem::path registry = std::getenv("PLATFORM_REGISTRY");
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::filesystem::path frames = folder("shared-" + std::to_string(round));
        std::vector<std::unique_ptr<HostProcess>> processes;
        for (int p = 0; p < kProcesses; ++p) {
            const std::filesystem::path scratch = folder("process-" + std::to_string(round) + "-" + std::to_string(p));
            processes.push_back(std::make_unique<HostProcess>(
                scratch, registry,
                Strings{"expose", "--time", "0.05", "--bin", "4", "--count", std::to_string(kFrames), "--output",
                        frames.string()}));
        }
        std::set<std::string> printed;
        for (auto &process : processes) {
            const RunResult run = process->wait();
            EXPECT_EQ(run.exitCode, 0) << run.err;
            for (const std::string &line : run.outLines()) EXPECT_TRUE(printed.insert(line).second) << line;
        }
        EXPECT_EQ(printed.size(), size_t{kProcesses * kFrames});
        const Strings files = FilesIn(frames);
        EXPECT_EQ(files.size(), size_t{kProcesses * kFrames}) << testing::PrintToString(files);
        for (const std::string &path : printed) {
            const FitsImage image = ReadFits(path);
            EXPECT_EQ(image.width, 347) << path;
            EXPECT_EQ(image.height, 259) << path;
        }
    }
}

// A deleted frame's number is not given again, leftovers of a killed run
// are named with what they hold and left alone, and their numbers count.
TEST_F(HostFrameFilesTest, NumbersFollowTheHighestAndLeftoversAreReported) {
    const std::filesystem::path frames = folder("numbers");
    const Strings args{"expose", "--time", "0.05", "--bin", "4", "--output", frames.string()};
    Strings three = args;
    three.insert(three.end(), {"--count", "3"});
    ASSERT_EQ(RunHost(three).exitCode, 0);
    std::filesystem::remove(frames / "light_0002.fits");
    RunResult run = RunHost(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.outLines(), Strings{(frames / "light_0004.fits").string()});

    // A complete frame hidden under its temporary name, and a cut one.
    std::filesystem::copy_file(frames / "light_0004.fits", frames / "light_0005.fits.part");
    std::filesystem::copy_file(frames / "light_0003.fits", frames / "light_0007.fits.part");
    std::filesystem::resize_file(frames / "light_0007.fits.part", 5000);
    run = RunHost(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.outLines(), Strings{(frames / "light_0008.fits").string()});
    EXPECT_TRUE(Contains(run.err, (frames / "light_0005.fits.part").string() +
                                      ": a complete FITS frame left by an interrupted run (rename it to "
                                      "light_0005.fits to keep it)"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, (frames / "light_0007.fits.part").string() + ": a partial file")) << run.err;
    EXPECT_EQ(FilesIn(frames), (Strings{"light_0001.fits", "light_0003.fits", "light_0004.fits",
                                        "light_0005.fits.part", "light_0007.fits.part", "light_0008.fits"}));
    EXPECT_EQ(std::filesystem::file_size(frames / "light_0007.fits.part"), 5000u);
}

// A run killed while it writes a frame's preview leaves the frame itself
// complete under its name, not hidden under its temporary one: each file is
// renamed as soon as it is complete.
TEST_F(HostFrameFilesTest, AKilledRunLeavesNoCompleteFrameUnderItsTemporaryName) {
    constexpr int kRounds = 3;
    const std::filesystem::path registry = std::getenv("PLATFORM_REGISTRY");
    const std::filesystem::path frames = folder("killed");
    auto writingPreview = [&] {
        for (const std::string &name : FilesIn(frames))
            if (name.ends_with(".png.part")) return true;
        return false;
    };
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        HostProcess host(folder("killer-" + std::to_string(round)), registry,
                         {"expose", "--time", "0.05", "--png", "--output", frames.string()});
        while (host.running())
            if (writingPreview()) {
                killed += host.kill(SIGKILL);
                break;
            }
        host.wait();
    }
    EXPECT_GT(killed, 0) << "no run was caught writing its preview";
    for (const std::string &name : FilesIn(frames)) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.ends_with(".fits.part"));
        if (name.ends_with(".fits")) {
            EXPECT_EQ(ReadFits(frames / name).width, 1388);
        }
    }
}

// Names the folder cannot take, and an output folder or name that is no
// name, are the user's to change: refused before any exposure.
TEST_F(HostFrameFilesTest, UnusableNamesAreRefusedBeforeTheExposure) {
    const std::string longText(250, 'x');
    struct Case {
        Strings options;
        std::string message;
    };
    const Case cases[] = {
        {{"--prefix", longText}, "the file names would be too long"},
        {{"--name", longText + "_{seq}"}, "the file names would be too long"},
        {{"--name", "{object}_{seq}", "--object", longText}, "the file names would be too long"},
        {{"--filter", longText, "--name", "{filter}"}, "the file names would be too long"},
        {{"--name", "two\nlines_{seq}"}, "--name must not hold control characters"},
        {{"--name", "\x1b[31mred_{seq}"}, "--name must not hold control characters"},
        {{"--prefix", "tab\there"}, "--prefix must not hold control characters"},
        {{"--output", ""}, "the output folder must have a name"},
    };
    const std::filesystem::path frames = folder("refused");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        Strings args{"expose", "--time", "0.05", "--bin", "4"};
        if (c.options[0] != "--output") args.insert(args.end(), {"--output", frames.string()});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(Contains(run.err, "frame 1/1")) << run.err;
        EXPECT_TRUE(FilesIn(frames).empty());
    }

    // The longest name that fits (239 bytes with ".fits") is taken.
    const RunResult run = RunHost({"expose", "--time", "0.05", "--bin", "4", "--output", frames.string(), "--prefix",
                                   std::string(229, 'y')});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.outLines(), Strings{(frames / (std::string(229, 'y') + "_0001.fits")).string()});
}

// The folder turned into something else between two frames: the second
// frame's failure names the file and the reason, and the run ends.
TEST_F(HostFrameFilesTest, AFolderChangedBetweenFramesEndsTheRunWithTheReason) {
    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &)> change;
        std::string reason;
        bool needsUser;   // root reads and writes any folder
    };
    const Case cases[] = {
        {"replaced by a file",
         [](const std::filesystem::path &frames) {
             std::filesystem::rename(frames, frames.string() + ".old");
             std::ofstream(frames) << "not a folder";
         },
         "Not a directory", false},
        {"made unreadable",
         [](const std::filesystem::path &frames) {
             std::filesystem::permissions(frames, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
         },
         "Permission denied", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsUser && geteuid() == 0) continue;
        const std::filesystem::path frames = folder(std::string("changed-") + c.name);
        RunOptions options;
        options.interruptOn = "frame 2/2";
        options.signal = 0;
        options.onInterrupt = [&] { c.change(frames); };
        const RunResult run = RunHost(
            {"expose", "--time", "1", "--bin", "4", "--count", "2", "--output", frames.string()}, options);
        std::filesystem::permissions(frames, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "cannot write " + frames.string())) << run.err;
        EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
        EXPECT_EQ(run.outLines().size(), 1u) << run.out;
    }
}

// A path that is not UTF-8 keeps every line valid JSON, with the exact
// bytes in hex beside the readable form, and every frame is taken.
TEST_F(HostFrameFilesTest, JsonLinesStayValidForPathsThatAreNotUtf8) {
    const std::filesystem::path frames = folder("caf\xe9");
    const RunResult run = RunHost({"expose", "--json", "--time", "0.05", "--bin", "4", "--count", "2", "--png",
                                   "--output", frames.string(), "--name", "bad\xff{seq}"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Strings lines = run.outLines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json frame = nlohmann::json::parse(lines[i]);
        for (const char *key : {"path", "png"}) {
            const std::string hex = frame.at(std::string(key) + "_hex");
            std::string bytes;
            for (size_t at = 0; at + 1 < hex.size(); at += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
            const std::string expected =
                (frames / ("bad\xff" "000" + std::to_string(i + 1) + (key[0] == 'p' && key[1] == 'a' ? ".fits" : ".png")))
                    .string();
            EXPECT_EQ(bytes, expected);
            EXPECT_TRUE(std::filesystem::exists(bytes));
            EXPECT_TRUE(Contains(frame.at(key).get<std::string>(), "\xef\xbf\xbd")) << frame.at(key);
        }
    }
}

// Header texts longer than one card are kept whole (quotes, which FITS
// doubles, included), while short ones stay on one card.
TEST_F(HostFrameFilesTest, LongHeaderTextsAreWrittenWhole) {
    struct Case {
        const char *key;
        const char *option;
        std::string value;
    };
    const Case cases[] = {
        {"OBJECT", "--object", std::string(40, '\'')},
        {"FILTER", "--filter", "Baader " + std::string(90, 'f') + " 7 nm"},
        {"TELESCOP", "--telescope", std::string(69, 't')},
        {"OBSERVER", "--observer", "A. Night's " + std::string(120, 'o')},
    };
    const std::filesystem::path frames = folder("long");
    Strings args{"expose", "--time", "0.05", "--bin", "4", "--output", frames.string()};
    for (const Case &c : cases) args.insert(args.end(), {c.option, c.value});
    const RunResult run = RunHost(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string path = run.outLines().at(0);
    for (const Case &c : cases) EXPECT_EQ(ReadLongText(path, c.key), c.value) << c.key;
    EXPECT_EQ(ReadFits(path).keys.at("LONGSTRN"), "OGIP 1.0");

    const RunResult plain = RunHost({"expose", "--time", "0.05", "--bin", "4", "--output", frames.string(),
                                     "--object", "M 31"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const FitsImage image = ReadFits(plain.outLines().at(0));
    EXPECT_EQ(image.keys.at("OBJECT"), "M 31");
    EXPECT_FALSE(image.keys.count("LONGSTRN"));
}

}  // namespace
}  // namespace hosttest
