// vantry-host, the imaging host's stand-in, operating the INDI simulator
// through the plug-in and the bridge: its status, a saved binned frame, and
// cooling to a set-point.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fits_image.h"
#include "indi_fixture.h"
#include "scripted_server.h"

extern char **environ;

namespace inditest {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 7624;
constexpr int kScriptedPort = 7662;
constexpr int kDoomedPort = 7642;

struct HostRun {
    int exitCode = -1;
    std::string out, err;
};

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostProgramTest : public fake::ComTest {
protected:
    static void SetUpTestSuite() {
        EnterPrivateNetwork();   // the server refuses to start elsewhere, and SetUp says why
        server_ = std::make_unique<IndiServer>(kPort);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(server_->Running()) << server_->Problem();
        ASSERT_TRUE(bridge_.Ok());
        ConfigureBridge(kPort);
        ChooseBridgeForImager();
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  ("vantry-indi-host-" + std::to_string(getpid()) + "-" + info->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // The host loads libindi too, whose leaks the checker is told about.
        suppressions_ = folder_ / "lsan.supp";
        std::ofstream(suppressions_) << "leak:libindiclient.so\n";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Runs vantry-host with the test's registry and no terminal.
    HostRun Host(std::vector<std::string> args, std::chrono::seconds timeout = 60s) {
        const char *bin = std::getenv("VANTRY_BIN_DIR");
        const std::string program = std::string(bin ? bin : ".") + "/vantry-host";
        args.insert(args.begin(), program);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> environment;
        for (char **e = environ; *e; ++e)
            if (std::string(*e).rfind("LSAN_OPTIONS=", 0) != 0) environment.emplace_back(*e);
        const char *lsan = std::getenv("LSAN_OPTIONS");
        environment.push_back("LSAN_OPTIONS=" + std::string(lsan && *lsan ? std::string(lsan) + ":" : "") +
                              "suppressions=" + suppressions_.string());
        std::vector<char *> envp;
        for (std::string &e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string out = (folder_ / "stdout").string(), err = (folder_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        HostRun run;
        const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return run;
        }
        running_ = pid;
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
        running_ = -1;
        if (!ended) {
            ADD_FAILURE() << "vantry-host did not end within " << timeout.count() << " s";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }

    static std::unique_ptr<IndiServer> server_;
    std::atomic<pid_t> running_{-1};   // the program Host() runs now
    RegisteredBridge bridge_;
    std::filesystem::path folder_, suppressions_;
};

std::unique_ptr<IndiServer> HostProgramTest::server_;

TEST_F(HostProgramTest, StatusShowsTheSimulatedCamera) {
    const HostRun run = Host({"status"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("1280 x 1024"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("65535"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("INDI Camera (Vantry bridge)"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("connectServer"), std::string::npos) << run.err;
}

// libindi's own chatter is for the diagnostic log, not for the terminal.
TEST_F(HostProgramTest, LibindiChatterGoesToTheDiagnosticLog) {
    const std::filesystem::path log = folder_ / "host.log";
    const HostRun run = Host({"--log", log.string(), "status"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("connectServer"), std::string::npos) << run.err;
    EXPECT_NE(ReadFile(log).find("libindi: INDI::BaseClient::connectServer: creating new connection"),
              std::string::npos)
        << ReadFile(log);
}

// A camera that cannot switch its cooler off is not reported "cooler off".
TEST_F(HostProgramTest, CoolerOffOnACameraWithoutACoolerSwitchSaysItCannot) {
    ScriptedServer server(kScriptedPort, SwitchlessCoolerCamera("Switchless Camera"),
                          [](const std::string &) { return std::string(); });
    ASSERT_TRUE(server.Listening());
    ConfigureBridge(kScriptedPort, "Switchless Camera");
    const HostRun run = Host({"cool", "--off"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("cooler off"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("cannot switch its cooler off"), std::string::npos) << run.err;
}

// The host's own line after the plug-in's error box says what happened to
// the camera, not only that it was disconnected: here the server goes away
// when asked for an exposure.
TEST_F(HostProgramTest, ServerGoneIsNamedInTheClosingLine) {
    ScriptedServer server(kScriptedPort, SwitchlessCoolerCamera("Switchless Camera"), [](const std::string &request) {
        return request.find("CCD_EXPOSURE") != std::string::npos ? std::string(ScriptedServer::kHangUp)
                                                                   : std::string();
    });
    ASSERT_TRUE(server.Listening());
    ConfigureBridge(kScriptedPort, "Switchless Camera");
    const HostRun run = Host({"expose", "--time", "1", "--output", folder_.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("stopped: the INDI server at 127.0.0.1:" + std::to_string(kScriptedPort) +
                           " closed the connection (camera VantryIndi.Camera \"Switchless Camera\"; the camera was "
                           "disconnected)"),
              std::string::npos)
        << run.err;
}

// Stopped in the middle of an exposure, the plug-in says only that the
// connection was lost: the host's line adds which camera and server.
TEST_F(HostProgramTest, ServerGoneMidExposureNamesTheCameraAndServer) {
    IndiServer doomed(kDoomedPort);
    ASSERT_TRUE(doomed.Running()) << doomed.Problem();
    ConfigureBridge(kDoomedPort);
    Observer observer(kDoomedPort);
    HostRun run;
    std::thread host([&] { run = Host({"expose", "--time", "10", "--output", folder_.string()}); });
    const bool exposing = observer.WaitFor(
        "CCD_EXPOSURE", [](const indi_bridge::Property &p) { return p.state == indi_bridge::PropertyState::Busy; },
        30s);
    doomed.Stop();
    host.join();
    ASSERT_TRUE(exposing) << run.err;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("(camera VantryIndi.Camera at 127.0.0.1:" + std::to_string(kDoomedPort) +
                           "; the camera was disconnected)"),
              std::string::npos)
        << run.err;
}

TEST_F(HostProgramTest, BinnedFrameIsSavedAtItsSize) {
    const HostRun run = Host({"expose", "--bin", "2", "--time", "0.3", "--output", folder_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::filesystem::path file = folder_ / "light_0001.fits";
    ASSERT_TRUE(std::filesystem::exists(file)) << run.out;
    const std::string bytes = ReadFile(file);
    indi_bridge::FitsImage image(bytes.data(), bytes.size());
    EXPECT_EQ(image.width(), 640);
    EXPECT_EQ(image.height(), 512);
}

// INDI cameras can only abort: once the device reports the abort there is
// no image to wait for, and the program ends at once with nothing saved.
TEST_F(HostProgramTest, AbortEndsAsSoonAsTheDeviceHasAborted) {
    const HostRun run = Host({"abort", "--time", "20", "--after", "0.5", "--output", folder_.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("delivered no image"), std::string::npos) << run.err;
    // It used to wait a fixed 5 s after the abort: now the host knows the
    // device aborted, says so, and waits for nothing.
    EXPECT_NE(run.err.find("exposure aborted after"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("waiting for what the camera delivers"), std::string::npos) << run.err;
}

TEST_F(HostProgramTest, CoolerIsRegulatedToTheSetPoint) {
    Observer observer(kPort);
    const double now = observer.Get("CCD_TEMPERATURE")->number("CCD_TEMPERATURE_VALUE");
    std::ostringstream target;
    target << now - 1.0;
    const HostRun run = Host({"cool", "--setpoint", target.str(), "--wait", "20"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NEAR(observer.Get("CCD_TEMPERATURE")->number("CCD_TEMPERATURE_VALUE"), now - 1.0, 0.5);
    EXPECT_EQ(Host({"cool", "--off"}).exitCode, 0);
}


// A header card's value from a FITS file's bytes: quotes and blanks
// trimmed; empty when the key is missing.
std::string Card(const std::string &bytes, const std::string &key) {
    for (size_t at = 0; at + 80 <= bytes.size() && at < 2880 * 10; at += 80) {
        const std::string card = bytes.substr(at, 80);
        if (card.rfind("END ", 0) == 0) break;
        if (card.compare(0, 8, (key + std::string(8, ' ')).substr(0, 8)) != 0 || card.compare(8, 2, "= ") != 0)
            continue;
        std::string value = card.substr(10);
        value = value.substr(0, value.find(" /"));
        const size_t first = value.find_first_not_of(" '"), last = value.find_last_not_of(" '");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return {};
}

class HostPlanOverIndiTest : public HostProgramTest {
protected:
    std::string WritePlan(const std::string &text) {
        const std::filesystem::path plan = folder_ / "night.toml";
        std::ofstream(plan) << "output = \"" << (folder_ / "night").string() << "\"\n" << text;
        return plan.string();
    }
    std::string Record() const { return ReadFile(folder_ / "night" / "night.progress.json"); }
};

// A plan over INDI: files named by the step's pattern, headed with the INDI
// device's own name and the exposure's end; ended during its second frame
// (which an INDI camera aborts: nothing is saved), it resumes there.
TEST_F(HostPlanOverIndiTest, APlanResumesAndItsFramesHaveTheKeywordsStackersRead) {
    const std::string plan = WritePlan(
        "object = \"M42\"\n[[step]]\nframes = \"light\"\ncount = 3\ntime = 0.5\nbin = 2\nname = \"{object}_{seq}\"\n");
    HostRun interrupted;
    std::atomic<bool> done{false};
    std::thread host([&] {
        interrupted = Host({"run", plan});
        done = true;
    });
    // SIGTERM to the host once its second frame's progress shows.
    WaitFor([&] { return done || ReadFile(folder_ / "stderr").find("frame 2/3") != std::string::npos; }, 60s);
    if (const pid_t pid = running_; !done && pid > 0) kill(pid, SIGTERM);
    host.join();
    ASSERT_EQ(interrupted.exitCode, 143) << interrupted.err;
    EXPECT_NE(interrupted.err.find("the plan takes about"), std::string::npos) << interrupted.err;
    EXPECT_NE(Record().find("M42_0001.fits"), std::string::npos) << Record();
    EXPECT_EQ(Record().find("M42_0002"), std::string::npos) << Record();

    const HostRun refused = Host({"run", plan});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("records 1 frame of this plan complete"), std::string::npos) << refused.err;

    const HostRun resumed = Host({"run", plan, "--resume", "--json"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("frame 2/3"), std::string::npos) << resumed.err;
    EXPECT_NE(resumed.out.find("\"median\":"), std::string::npos) << resumed.out;
    EXPECT_NE(resumed.out.find("\"plan_seconds_left\":"), std::string::npos) << resumed.out;
    EXPECT_NE(Record().find("\"complete\": true"), std::string::npos) << Record();
    for (const char *name : {"M42_0001.fits", "M42_0002.fits", "M42_0003.fits"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(folder_ / "night" / name);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(Card(bytes, "INSTRUME"), "CCD Simulator");
        EXPECT_EQ(Card(bytes, "OBJECT"), "M42");
        EXPECT_FALSE(Card(bytes, "DATE-END").empty());
        EXPECT_GT(std::stod(Card(bytes, "MJD-END")), std::stod(Card(bytes, "MJD-OBS")));
    }
}

// The INDI simulator's guide port takes the dither's pulses; a camera
// without one has a dithering plan refused before its first step.
TEST_F(HostPlanOverIndiTest, DitheringGoesThroughTheGuidePortOrIsRefusedWithoutOne) {
    const std::string plan =
        WritePlan("[[step]]\nframes = \"light\"\ncount = 2\ntime = 0.2\nbin = 2\ndither = 200\nsettle = 0.1\n");
    const HostRun run = Host({"run", plan});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("dither before frame 2: pulse"), std::string::npos) << run.err;
    const std::string second = ReadFile(folder_ / "night" / "light_0002.fits");
    EXPECT_FALSE(Card(second, "DITHERX").empty());
    EXPECT_TRUE(Card(ReadFile(folder_ / "night" / "light_0001.fits"), "DITHERX").empty());

    ScriptedServer server(kScriptedPort, SwitchlessCoolerCamera("Switchless Camera"),
                          [](const std::string &) { return std::string(); });
    ASSERT_TRUE(server.Listening());
    ConfigureBridge(kScriptedPort, "Switchless Camera");
    const HostRun refused = Host({"run", plan, "--fresh"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find(plan + ":7: this camera has no guide port to dither through"), std::string::npos)
        << refused.err;
}

// Flats by level on the INDI simulator, which has no light to flat-field
// with (its flats stay at the few ADU of its noise): the test exposures
// find that the level cannot be reached, and the plan ends before a flat is
// saved, with nothing recorded complete.
TEST_F(HostPlanOverIndiTest, FlatsByLevelAreRefusedWhenTheLightCannotReachIt) {
    const std::string plan =
        WritePlan("[[step]]\nframes = \"flat\"\ncount = 2\nbin = 2\ntime = 0.1\nlevel = 0.3\ntolerance = 0.1\n");
    const HostRun run = Host({"run", plan, "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("(not saved)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the light cannot reach the flats' level 19660 ADU"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("\"path\""), std::string::npos) << run.out;
    EXPECT_NE(Record().find("\"frames\": []"), std::string::npos) << Record();
    for (const auto &entry : std::filesystem::directory_iterator(folder_ / "night"))
        EXPECT_NE(entry.path().extension(), ".fits") << entry.path();
}

}  // namespace
}  // namespace inditest
