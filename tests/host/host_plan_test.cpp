// Plans that go wrong: mistakes found against the camera and the disk
// before anything runs, the cooler warmed up however a plan ends, cooling
// steps that wait, signals that end a plan at any moment, and the progress
// a plan shows.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "host_harness.h"
#include "scratch_disk.h"

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class HostPlanRunTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }

    // Writes the plan beside the output folder (its output, unless given)
    // and runs it.
    RunResult RunPlan(const std::string &text, const RunOptions &options = {},
                      std::optional<std::filesystem::path> output = std::nullopt) {
        const std::filesystem::path plan = output_.parent_path() / (output_.filename().string() + ".toml");
        std::ofstream(plan) << "output = \"" << output.value_or(output_).string() << "\"\n" << text;
        planPath_ = plan.string();
        RunResult run = RunHost({"run", plan.string()}, options);
        std::filesystem::remove(plan);
        // Each run here starts afresh: its record of progress goes with it.
        std::filesystem::remove(output.value_or(output_) / (plan.stem().string() + ".progress.json"));
        return run;
    }

    std::string Status() {
        const RunResult status = RunHost({"status"});
        EXPECT_EQ(status.exitCode, 0) << status.err;
        return status.out;
    }

    std::string planPath_;
};

// Each mistake that a plan's syntax does not show, found before the first
// step (the plan's first line is its output).
TEST_F(HostPlanRunTest, MistakesAgainstTheCameraAreFoundBeforeTheFirstStep) {
    struct Case {
        std::string plan;
        std::string message;
    };
    const std::string cool = "[[step]]\ncool = 0\nwait = 1\n";
    const Case cases[] = {
        {cool + "[[step]]\nframes = \"light\"\nbin = 8\n", ":7: this camera offers binning 1 to 4, not 8"},
        {cool + "[[step]]\nframes = \"light\"\ncount = 5\ntime = 7200\n", ":8: this camera exposes at most 3600 s, not 7200 s"},
        {cool + "[[step]]\nframes = \"bias\"\ncount = 2\ntime = 5\n", ":8: a bias has no exposure time"},
        {cool + "[[step]]\nframes = \"light\"\ndelay = 1e308\n", ":7: delay must be between 0 and 86400"},
        {cool + "[[step]]\nframes = \"light\"\n\nx = " + std::string(50000, '[') + std::string(50000, ']') + "\n",
         ":8: arrays and tables nest deeper than 16 levels"},
        // Brackets in strings and comments are not nesting.
        {cool + "[[step]]\nframes = \"light\"\nfilter = \"[[[[[[[[[[[[[[[[[[[[\"  # [[[[[[[[[[[[[[[[[[[[\nbin = 7\n",
         ":8: this camera offers binning 1 to 4, not 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult run = RunPlan(c.plan);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, "vantry-host run: " + planPath_ + c.message)) << run.err;
        EXPECT_FALSE(Contains(run.err, "step 1/")) << run.err;
    }
    EXPECT_TRUE(OutputFiles().empty());
}

// Every mistake at once, each with its line, and nothing done: the cooler
// stays off, no frame is taken.
TEST_F(HostPlanRunTest, AllMistakesAreReportedTogether) {
    SetSimulator("HasShutter", "False");
    const RunResult run = RunPlan(R"(
[[step]]
cool = -10
[[step]]
frames = "light"
[[step]]
frames = "dark"
[[step]]
frames = "light"
bin = 9
[[step]]
frames = "bias"
bin = 5
)");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    for (const std::string &line :
         Strings{"vantry-host run: 3 mistakes in the plan:", planPath_ + ":7: this camera has no shutter, and a plan cannot cover it",
          planPath_ + ":11: this camera offers binning 1 to 4, not 9", planPath_ + ":14: this camera offers binning 1 to 4, not 5"})
        EXPECT_TRUE(Contains(run.err, line)) << line << "\n" << run.err;
    EXPECT_FALSE(Contains(run.err, "step 1/")) << run.err;
    EXPECT_TRUE(OutputFiles().empty());
    EXPECT_TRUE(Contains(Status(), "Cooler:       off")) << "the plan cooled";
}

// A camera without a shutter: a plan cannot cover it, so nobody at a
// terminal (and --yes, which says nothing of a plan's later darks) means
// the plan is refused before its lights are taken.
TEST_F(HostPlanRunTest, DarksOnACameraWithoutAShutterAreRefusedUnattended) {
    SetSimulator("HasShutter", "False");
    const std::string plan = "[[step]]\nframes = \"light\"\ntime = 0.1\n[[step]]\nframes = \"dark\"\ntime = 0.1\n";
    const std::filesystem::path file = output_.parent_path() / "shutterless.toml";
    std::ofstream(file) << "output = \"" << output_.string() << "\"\n" << plan;
    for (const Strings &args : {Strings{"run", file.string()}, Strings{"--yes", "run", file.string()}}) {
        SCOPED_TRACE(args.front());
        const RunResult run = RunHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, file.string() + ":5: this camera has no shutter, and a plan cannot cover it"))
            << run.err;
        EXPECT_TRUE(OutputFiles().empty());
    }
    std::filesystem::remove(file);

    // With a shutter the same plan runs.
    SetSimulator("HasShutter", "True");
    const RunResult run = RunPlan(plan);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(OutputFiles().size(), 2u);
}

// A disk that holds one frame: a plan of three is refused before it cools.
TEST_F(HostPlanRunTest, AnOutputFolderWithoutRoomForThePlanIsRefusedBeforeCooling) {
    const std::filesystem::path folder = output_ / "small";
    std::filesystem::create_directories(folder);
    ScratchDisk disk(folder, "3m");
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const RunResult run = RunPlan("[[step]]\ncool = -10\nwait = 60\n[[step]]\nframes = \"light\"\ncount = 3\n", {}, folder);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, planPath_ + ":1: the plan's frames need up to")) << run.err;
    EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
    EXPECT_FALSE(Contains(run.err, "step 1/")) << run.err;
    EXPECT_TRUE(Contains(Status(), "Cooler:       off"));
}

TEST_F(HostPlanRunTest, APlanPathThatIsNoReadableFileIsNamedWithTheReason) {
    const std::filesystem::path fifo = output_.parent_path() / "plan.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path unreadable = output_.parent_path() / "unreadable.toml";
    std::ofstream(unreadable) << "[[step]]\nframes = \"light\"\n";
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const std::filesystem::path large = output_.parent_path() / "large.toml";
    std::ofstream(large) << std::string(2 << 20, '#');
    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {output_, "it is a folder, not a file"},
        {fifo, "it is a FIFO, not a file"},
        {output_ / "missing.toml", "No such file or directory"},
        {large, "it is larger than 1024 KiB"},
    };
    // Root reads whatever the permissions say.
    if (geteuid() != 0) cases.push_back({unreadable, "Permission denied"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const RunResult run = RunHost({"run", c.path.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Contains(run.err, "vantry-host run: cannot read the plan " + c.path.string() + ": " + c.reason))
            << run.err;
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(unreadable);
    std::filesystem::remove(large);
}

// A cool step without `wait` still waits for its set-point, so that the
// dark after it is taken there.
TEST_F(HostPlanRunTest, ACoolStepWaitsForItsSetPoint) {
    SetSimulator("CoolingRate", "5");
    const RunResult run = RunPlan("[[step]]\ncool = -10\n[[step]]\nframes = \"dark\"\ntime = 0.1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NEAR(ReadFits(output_ / "dark_0001.fits").number("CCD-TEMP"), -10.0, 0.5);
    EXPECT_FALSE(Contains(run.err, "warning")) << run.err;
}

// A frame started far from the set-point says so.
TEST_F(HostPlanRunTest, AFrameStartedAwayFromTheSetPointIsWarnedOf) {
    ASSERT_EQ(RunHost({"cool", "--setpoint", "-10"}).exitCode, 0);
    const RunResult run = RunHost({"expose", "--time", "0.1", "--output", output_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "warning: frame 1/1 starts at CCD")) << run.err;
    EXPECT_TRUE(Contains(run.err, "from the set-point -10.00 C (more than 1.0 C)")) << run.err;
}

// Whatever ends a plan after it cooled, its warm-up still runs and says so.
TEST_F(HostPlanRunTest, TheWarmUpRunsHoweverThePlanEnds) {
    SetSimulator("CoolingRate", "50");
    struct Case {
        const char *name;
        std::string cool;
        RunOptions options;
        int exitCode;
    };
    RunOptions term;
    term.interruptOn = "frame 1/3";
    term.signal = SIGTERM;
    const Case cases[] = {
        // The set-point is not reached in time.
        {"failure", "cool = -200\nwait = 1\n", {}, 1},
        {"SIGTERM", "cool = -3\nwait = 30\n", term, 143},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = RunPlan(
            "[[step]]\n" + c.cool + "[[step]]\nframes = \"light\"\ncount = 3\ntime = 30\n[[step]]\nwarm = 0\n", c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, "the plan ended early; warming up as its step at line 9 would")) << run.err;
        EXPECT_TRUE(Contains(run.err, "warm-up done: the cooler is off")) << run.err;
        EXPECT_TRUE(Contains(Status(), "Cooler:       off"));
    }
}

TEST_F(HostPlanRunTest, ProgressNamesTheFramesPlaceAndCountsTheDelayDown) {
    const RunResult run = RunPlan(
        "[[step]]\nframes = \"light\"\ntime = 0.1\n[[step]]\nframes = \"light\"\ncount = 2\ntime = 0.1\ndelay = 1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each frame's place with the plan's time left.
    for (const char *part : {"step 1/2 frame 1/1 (plan 1/3, ", "step 2/2 frame 1/2 (plan 2/3, ",
                             "step 2/2 delay before frame 2/2: waiting, 1 s left",
                             "step 2/2 frame 2/2 (plan 3/3, ", " s left) light"})
        EXPECT_TRUE(Contains(run.err, part)) << part << "\n" << run.err;
}

// A signal ends the plan with its own status wherever it arrives: during a
// delay, or while a step sets up (the camera linked again for the light
// panel, slowly).
TEST_F(HostPlanRunTest, ASignalEndsThePlanWhereverItArrives) {
    struct Case {
        const char *name;
        std::string plan;
        std::string on;
        int signal;
    };
    const std::string delayed = "[[step]]\nframes = \"light\"\ncount = 2\ntime = 0.1\ndelay = 30\n";
    const Case cases[] = {
        {"SIGTERM in a delay", delayed, "delay before frame 2/2", SIGTERM},
        {"SIGHUP in a delay", delayed, "delay before frame 2/2", SIGHUP},
        {"SIGTERM while a flat step links", "[[step]]\nframes = \"light\"\ntime = 0.1\n[[step]]\nframes = \"flat\"\ncount = 3\n",
         "step 2/2", SIGTERM},
    };
    SetSimulator("ConnectDelayMs", "1500");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.interruptOn = c.on;
        options.signal = c.signal;
        const RunResult run = RunPlan(c.plan, options);
        EXPECT_EQ(run.exitCode, 128 + c.signal) << run.err;
        EXPECT_TRUE(Contains(run.err, "vantry-host run: interrupted")) << run.err;
        Strings files = OutputFiles();
        EXPECT_EQ(files.size(), 1u) << testing::PrintToString(files);
        for (const std::string &name : files) std::filesystem::remove(output_ / name);
    }
}

// A signal while expose links the camera for flats, after it switched the
// light panel on: the panel is off again.
TEST_F(HostPlanRunTest, ASignalWhileExposeLinksPutsTheLightPanelBack) {
    SetSimulator("ConnectDelayMs", "1500");
    RunOptions options;
    options.interruptOn = "light panel on";
    options.signal = SIGTERM;
    const RunResult run = RunHost({"-v", "expose", "--type", "flat", "--output", output_.string()}, options);
    EXPECT_EQ(run.exitCode, 143) << run.err;
    EXPECT_TRUE(Contains(run.err, "vantry-host expose: interrupted")) << run.err;
    EXPECT_TRUE(OutputFiles().empty());
    const RunResult profile = RunHost({"profile", kSimulatorProgId});
    ASSERT_EQ(profile.exitCode, 0) << profile.err;
    EXPECT_TRUE(Contains(profile.out, "LightPanel=False ")) << profile.out;
}

}  // namespace
}  // namespace hosttest
