// What belongs to one camera slot: the slot itself, which one host process
// holds at a time, and the telescope values kept for the slot's camera.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "host_harness.h"

namespace hosttest {
namespace {

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class HostSlotTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }

    static std::string LockPath(const char *slot) {
        return std::string(std::getenv("PLATFORM_REGISTRY")) + "." + slot + ".lock";
    }
};

// Takes the slot's lock in a child process, as another host would, and
// keeps it until killed.
pid_t HoldLock(const std::string &path) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char done = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &done, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char done = 'n';
    (void)!read(ready[0], &done, 1);
    close(ready[0]);
    if (done != 'y') {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// A second host on a slot in use is refused before it touches the camera,
// and told which process holds it; the other slot stays free; and a holder
// that dies, however, frees the slot.
TEST_F(HostSlotTest, OneProcessPerSlot) {
    const pid_t holder = HoldLock(LockPath("imager"));
    ASSERT_GT(holder, 0);
    const RunResult refused = RunHost({"status"});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "the imager slot's camera is in use by")) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "(process " + std::to_string(holder) + ")")) << refused.err;
    EXPECT_EQ(refused.out, "");

    ChooseSimulator("guider", false);
    const RunResult guider = RunHost({"status", "--slot", "guider"});
    EXPECT_EQ(guider.exitCode, 0) << guider.err;

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    const RunResult after = RunHost({"status"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
}

// The telescope, focal length and pixel size are kept for the camera they
// were given for: another driver, or another device of the same driver,
// does not get them; the values for all cameras go everywhere.
TEST_F(HostSlotTest, TelescopeValuesBelongToTheirCamera) {
    ASSERT_EQ(RunHost({"header", "--pixel-size", "6.45", "--telescope", "RC 8", "--observer", "A. Night"}).exitCode,
              0);
    auto frame = [&] {
        const RunResult run = RunHost({"expose", "--time", "0.1", "--output", output_.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const FitsImage image = ReadFits(run.outLines().at(0));
        std::filesystem::remove(run.outLines().at(0));
        return image;
    };
    FitsImage image = frame();
    EXPECT_EQ(image.keys.count("XPIXSZ"), 1u);
    EXPECT_EQ(image.keys.count("TELESCOP"), 1u);

    // The same driver pointed at another device is another camera.
    SetSimulator("Device", "Other camera");
    image = frame();
    EXPECT_EQ(image.keys.count("XPIXSZ"), 0u);
    EXPECT_EQ(image.keys.count("TELESCOP"), 0u);
    EXPECT_EQ(image.keys.count("OBSERVER"), 1u);
    const RunResult other = RunHost({"header"});
    EXPECT_TRUE(Contains(other.out, "Camera values are those of VantrySim.Camera\\Other camera\n")) << other.out;
    EXPECT_TRUE(Contains(other.out, "pixel-size:    (not set)\n")) << other.out;
    EXPECT_TRUE(Contains(other.out, "observer:      A. Night\n")) << other.out;

    SetSimulator("Device", "");
    EXPECT_EQ(frame().keys.count("XPIXSZ"), 1u);

    // A slot without a camera has nowhere to keep them.
    const RunResult none = RunHost({"header", "--slot", "guider", "--pixel-size", "5.2"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(Contains(none.err, "--pixel-size is kept for each camera, and the guider slot has none chosen"))
        << none.err;
}

}  // namespace
}  // namespace hosttest
