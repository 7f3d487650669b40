// The diagnostic log that cannot be written: the command goes on without it
// and says so once, instead of losing it silently or dying with it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host_harness.h"

namespace hosttest {
namespace {

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class HostLogTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }
};

TEST_F(HostLogTest, AFullDiskIsReportedAndTheCommandGoesOn) {
    const RunResult run = RunHost({"--log", "/dev/full", "status"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "cannot write the log /dev/full: No space left on device; going on without it"))
        << run.err;
    EXPECT_TRUE(Contains(run.out, "Driver:")) << run.out;
}

// A FIFO whose reader leaves mid-run: the next line would raise SIGPIPE.
TEST_F(HostLogTest, AReaderThatLeavesDoesNotEndTheRun) {
    const std::filesystem::path fifo = output_ / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Not inherited: the host must not hold a reader of its own.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Leaves once the first line has arrived.
    std::thread leaving([reader] {
        pollfd wait{reader, POLLIN, 0};
        char some[64];
        for (int tries = 0; tries < 600; ++tries)
            if (poll(&wait, 1, 100) > 0 && read(reader, some, sizeof some) > 0) break;
        close(reader);
    });
    const RunResult run = RunHost({"--log", fifo.string(), "expose", "--time", "1", "--output", output_.string()});
    leaving.join();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "cannot write the log " + fifo.string() + ": Broken pipe; going on without it"))
        << run.err;
    ASSERT_EQ(run.outLines().size(), 1u) << run.out;
    EXPECT_TRUE(std::filesystem::exists(run.outLines()[0]));
}

// Seconds of the day of a log line's UTC time stamp (2026-12-13T12:57:44.457Z ...).
double StampSeconds(const std::string &line) {
    const size_t t = line.find('T');
    if (t == std::string::npos || line.size() < t + 9) return -1;
    return std::stoi(line.substr(t + 1, 2)) * 3600.0 + std::stoi(line.substr(t + 4, 2)) * 60.0 +
           std::stod(line.substr(t + 7, line.find('Z') - t - 7));
}

// While an exposure runs nothing can be ready: the host asks the camera
// only now and then (to notice a lost link), not in every poll interval;
// it used to ask twenty times a second, which filled the log.
TEST_F(HostLogTest, AnExposureAsksTheCameraOnlyNowAndThenUntilItsEnd) {
    constexpr double kSeconds = 4;
    const RunResult run = RunHost({"-v", "expose", "--time", "4", "--output", output_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream log(run.err);
    double started = -1;
    int askedWhileExposing = 0, asked = 0;
    for (std::string line; std::getline(log, line);) {
        if (Contains(line, "CCStartExposure -> 0")) started = StampSeconds(line);
        if (!Contains(line, "CCIsExposureComplete() starts")) continue;
        ++asked;
        ASSERT_GE(started, 0) << line;
        // Before the last tenth of the exposure, well clear of its end.
        double since = StampSeconds(line) - started;
        if (since < 0) since += 24 * 3600;   // past midnight
        if (since < kSeconds * 0.9) ++askedWhileExposing;
    }
    EXPECT_GE(asked, 2) << run.err;
    // About once a second (and once at the start); twenty a second before.
    EXPECT_LE(askedWhileExposing, 6) << run.err;
    ASSERT_EQ(run.outLines().size(), 1u) << run.out;
}

// A wait asks the same question with the same answer time after time: the
// log counts those on one line, and still has the answer that changed.
TEST_F(HostLogTest, AnUnchangedQuestionIsCountedOnOneLine) {
    const std::filesystem::path logFile = output_ / "wait.log";
    const RunResult run = RunHost({"--log", logFile.string(), "expose", "--time", "3", "--output", output_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream file(logFile);
    std::stringstream log;
    log << file.rdbuf();
    const std::string counted = "plug-in imager CCIsExposureComplete: same call and answer as before (\u00d7";
    EXPECT_TRUE(Contains(log.str(), counted)) << log.str();
    EXPECT_TRUE(Contains(log.str(), "CCIsExposureComplete -> 0 (success), complete 0")) << log.str();
    EXPECT_TRUE(Contains(log.str(), "CCIsExposureComplete -> 0 (success), complete 1")) << log.str();
    EXPECT_TRUE(Contains(log.str(), "CCReadoutImage -> 0 (success)")) << log.str();
}

}  // namespace
}  // namespace hosttest
