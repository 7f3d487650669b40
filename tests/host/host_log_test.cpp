// The diagnostic log that cannot be written: the command goes on without it
// and says so once, instead of losing it silently or dying with it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace hosttest
