// vantry-host through the plug-in and the Alpaca driver to vantry-alpaca
// serving the simulated camera: its frames are the simulated camera's own,
// pixel for pixel; a server killed during an exposure ends the command with
// the driver's reason and no frame; discovery (in a network of the test's
// own) lists the server's camera; a second client that changes the camera
// during the host's exposure costs no wrong frame.
#include <filesystem>
#include <memory>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "host_harness.h"
#include "indi_server.h"
#include "server_process.h"

namespace alpacatest {
namespace {

using hosttest::RunHost;
using hosttest::RunOptions;
using hosttest::RunProgram;
using testing::HasSubstr;

class AlpacaHostTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        const auto registered = RunProgram("regsvr", {(hosttest::BinDir() / "libVantryAlpaca.so").string()});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
        server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-discovery"});
        ASSERT_TRUE(server_->Running()) << server_->Problem();
        const auto profile = RunHost({"profile", "VantryAlpaca.Camera", "Port=" + std::to_string(server_->Port()),
                                      "CallTimeout=3"});
        ASSERT_EQ(profile.exitCode, 0) << profile.err;
    }
    void TearDown() override { server_.reset(); }

    void Choose(const char *progId) {
        const auto chosen = RunHost({"settings", "--driver", progId, "--color", "no"});
        ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
    }
    // One frame into its own folder; its FITS file.
    hosttest::FitsImage Expose(const std::string &folder, const std::vector<std::string> &more) {
        const std::filesystem::path out = output_ / folder;
        std::filesystem::create_directories(out);
        std::vector<std::string> args = {"expose", "--output", out.string()};
        args.insert(args.end(), more.begin(), more.end());
        const auto run = RunHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (run.outLines().size() != 1) {
            ADD_FAILURE() << run.out << run.err;
            return {};
        }
        return hosttest::ReadFits(run.outLines()[0]);
    }

    std::unique_ptr<ServerProcess> server_;
};

TEST_F(AlpacaHostTest, FramesAreTheSimulatedCamerasOwnPixelForPixel) {
    // Each camera numbers its exposures from its start, and its noise
    // follows the number: the first frame of a fresh server and of a fresh
    // host process are the same exposure.
    const std::vector<std::string> frame = {"--time", "0.3", "--bin", "2"};
    Choose("VantryAlpaca.Camera");
    const hosttest::FitsImage alpaca = Expose("alpaca", frame);
    Choose(hosttest::kSimulatorProgId);
    const hosttest::FitsImage direct = Expose("direct", frame);
    ASSERT_EQ(alpaca.width, direct.width);
    ASSERT_EQ(alpaca.height, direct.height);
    EXPECT_GT(alpaca.width, 600);   // binned 2 x 2, as the host asks for it
    EXPECT_TRUE(alpaca.pixels == direct.pixels);
}

TEST_F(AlpacaHostTest, AServerKilledDuringTheExposureEndsItWithTheReasonAndNoFrame) {
    Choose("VantryAlpaca.Camera");
    RunOptions options;
    options.interruptOn = "exposing";
    options.signal = 0;
    options.onInterrupt = [this] { server_->Kill(); };
    const auto run = RunHost({"expose", "--time", "20", "--output", output_.string()}, options);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot be reached")) << run.err;
    EXPECT_TRUE(OutputFiles().empty());
}

// Another Alpaca client of the same device, through plain HTTP PUTs, while
// the host exposes 2 x 2 binned: the host either saves the frame it asked
// for or ends with one failure and no file, within its time-out.
TEST_F(AlpacaHostTest, ASecondClientChangingTheCameraCostsNoWrongFrame) {
    using Puts = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char *name;
        Puts puts;            // member, form body
        bool frameSaved;      // the host's own exposure still ends as asked
    };
    const Case cases[] = {
        // The camera took the exposure's frame when it started: a later
        // sub-frame belongs to the next exposure.
        {"sub-frame changed", {{"numx", "NumX=100"}, {"numy", "NumY=80"}}, true},
        // Its own exposure, of another frame, in place of the host's.
        {"exposure replaced",
         {{"abortexposure", ""},
          {"binx", "BinX=4"},
          {"biny", "BinY=4"},
          {"numx", "NumX=100"},
          {"numy", "NumY=80"},
          {"startexposure", "Duration=0.2&Light=true"}},
         false},
    };
    Choose("VantryAlpaca.Camera");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path out = output_ / c.name;
        std::filesystem::create_directories(out);
        std::vector<std::string> answers;
        RunOptions options;
        options.interruptOn = "exposing";
        options.signal = 0;
        options.timeout = std::chrono::seconds(60);
        options.onInterrupt = [&] {
            httplib::Client other("127.0.0.1", server_->Port());
            for (const auto &[member, body] : c.puts) {
                const auto answer = other.Put("/api/v1/camera/0/" + member,
                                              body + (body.empty() ? "" : "&") + "ClientID=9&ClientTransactionID=1",
                                              "application/x-www-form-urlencoded");
                answers.push_back(member + ": " + (answer ? answer->body : httplib::to_string(answer.error())));
            }
        };
        const auto run = RunHost({"expose", "--time", "2", "--bin", "2", "--output", out.string()}, options);
        SCOPED_TRACE(testing::PrintToString(answers));
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(out)) files.push_back(entry.path());
        if (c.frameSaved) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            ASSERT_EQ(files.size(), 1u) << run.out << run.err;
            const hosttest::FitsImage image = hosttest::ReadFits(files[0]);
            EXPECT_EQ(image.width, 1388 / 2);
            EXPECT_EQ(image.height, 1039 / 2);
            EXPECT_EQ(image.number("XBINNING"), 2);
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_TRUE(files.empty());
            EXPECT_THAT(run.err, HasSubstr("another client")) << run.err;
        }
    }
}

TEST_F(AlpacaHostTest, DiscoveryListsTheServersCamera) {
    // Broadcasts stay in a network of this process's own.
    const std::string problem = inditest::EnterPrivateNetwork();
    ASSERT_EQ(problem, "") << problem;
    ServerProcess discoverable(std::vector<std::string>{});
    ASSERT_TRUE(discoverable.Running()) << discoverable.Problem();
    const auto run = RunHost({"profile", "VantryAlpaca.Camera", "--discover"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("127.0.0.1:" + std::to_string(discoverable.Port())));
    EXPECT_THAT(run.out, testing::ContainsRegex("127\\.0\\.0\\.1:[0-9]+ +0 +Vantry Simulator"));
}

}  // namespace
}  // namespace alpacatest
