// vantry-host through the plug-in and the Alpaca driver to vantry-alpaca
// serving the INDI bridge, which drives indiserver's CCD simulator, all in
// a network of this process's own. The simulator's frames are noise, new at
// each exposure, so no two exposures can be compared; instead the plan's
// last exposure is read twice: by the host (the driver's binary image
// answer, saved as FITS) and by the test through the server's JSON image
// answer, while the host is held stopped (SIGSTOP) during that exposure,
// before its end of the plan disconnects the camera and the INDI bridge
// lets its image go. Every frame's geometry and header are checked against
// what the plan asked for.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host_harness.h"
#include "indi_server.h"
#include "server_process.h"

namespace alpacatest {
namespace {

using hosttest::RunHost;
using hosttest::RunProgram;

constexpr int kIndiPort = 7624;
constexpr int kBin = 4;
// CCD Simulator's chip (1280 x 1024) binned 4 x 4.
constexpr long kWidth = 1280 / kBin, kHeight = 1024 / kBin;

// The process ids of this process's children running `name`.
std::vector<pid_t> Children(const std::string &name) {
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && line.substr(open + 1, close - open - 1) == name.substr(0, 15)) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

class AlpacaIndiChainTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        const std::string problem = inditest::EnterPrivateNetwork();
        ASSERT_EQ(problem, "") << problem;
        for (const char *library : {"libVantryAlpaca.so", "libVantryIndi.so"}) {
            const auto registered = RunProgram("regsvr", {(hosttest::BinDir() / library).string()});
            ASSERT_EQ(registered.exitCode, 0) << registered.err;
        }
        indi_ = std::make_unique<inditest::IndiServer>(kIndiPort);
        ASSERT_TRUE(indi_->Running()) << indi_->Problem();
        const auto bridge = RunHost({"profile", "VantryIndi.Camera", "Host=127.0.0.1",
                                     "Port=" + std::to_string(kIndiPort), "Device=" + std::string(inditest::kDevice),
                                     "HasShutter=true"});
        ASSERT_EQ(bridge.exitCode, 0) << bridge.err;
        server_ = std::make_unique<ServerProcess>(
            std::vector<std::string>{"--no-discovery", "--device", "VantryIndi.Camera"});
        ASSERT_TRUE(server_->Running()) << server_->Problem();
        const auto profile = RunHost({"profile", "VantryAlpaca.Camera", "Port=" + std::to_string(server_->Port()),
                                      "CallTimeout=10"});
        ASSERT_EQ(profile.exitCode, 0) << profile.err;
        const auto chosen = RunHost({"settings", "--driver", "VantryAlpaca.Camera", "--color", "no"});
        ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
    }
    void TearDown() override {
        server_.reset();
        indi_.reset();
    }

    std::unique_ptr<inditest::IndiServer> indi_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(AlpacaIndiChainTest, APlansFramesAreTheIndiSimulatorsPixelForPixel) {
    const std::filesystem::path plan = output_.parent_path() / (output_.filename().string() + ".toml");
    std::ofstream(plan) << "output = \"" << output_.string() << "\"\n"
                        << "[[step]]\nframes = \"dark\"\ncount = 2\ntime = 0.2\nbin = " << kBin << "\n"
                        << "[[step]]\nframes = \"light\"\ncount = 2\ntime = 0.5\nbin = " << kBin << "\n";

    // The last exposure, as the server's JSON answer gives it: Value[x][y].
    nlohmann::json columns;
    std::string fetchProblem;
    hosttest::RunOptions options;
    options.interruptOn = "plan 4/4";
    options.signal = SIGSTOP;
    auto fetch = [&] {
        httplib::Client client("127.0.0.1", server_->Port());
        client.set_read_timeout(30);
        const std::string ids = "ClientID=7&ClientTransactionID=1";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto ready = client.Get("/api/v1/camera/0/imageready?" + ids);
            if (ready && ready->status == 200 && nlohmann::json::parse(ready->body).value("Value", false)) break;
            if (std::chrono::steady_clock::now() > deadline) {
                fetchProblem = "the server's image never became ready";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fetchProblem.empty()) {
            const auto answer =
                client.Get("/api/v1/camera/0/imagearray?" + ids, httplib::Headers{{"Accept", "application/json"}});
            if (!answer || answer->status != 200) {
                fetchProblem = "imagearray: " + (answer ? answer->body : httplib::to_string(answer.error()));
            } else {
                const nlohmann::json image = nlohmann::json::parse(answer->body);
                if (image.value("ErrorNumber", -1) != 0) fetchProblem = image.value("ErrorMessage", "");
                else columns = image.at("Value");
            }
        }
    };
    options.onInterrupt = [&] {
        try {
            fetch();
        } catch (const std::exception &e) {
            fetchProblem = e.what();   // an answer that is not JSON
        }
        // The host goes on whatever the fetch gave.
        for (const pid_t host : Children("vantry-host")) kill(host, SIGCONT);
    };
    const auto run = RunHost({"run", plan.string(), "--yes"}, options);
    std::filesystem::remove(plan);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_EQ(fetchProblem, "");

    std::vector<std::string> fits;
    for (const std::string &name : OutputFiles())
        if (name.ends_with(".fits")) fits.push_back(name);
    ASSERT_EQ(fits.size(), 4u) << run.out;
    std::sort(fits.begin(), fits.end());   // dark_0001, dark_0002, light_0001, light_0002
    hosttest::FitsImage last;
    for (const std::string &name : fits) {
        SCOPED_TRACE(name);
        const bool dark = name.starts_with("dark");
        last = hosttest::ReadFits(output_ / name);
        EXPECT_EQ(last.width, kWidth);
        EXPECT_EQ(last.height, kHeight);
        EXPECT_EQ(last.number("XBINNING"), kBin);
        EXPECT_EQ(last.number("YBINNING"), kBin);
        EXPECT_EQ(last.keys["IMAGETYP"].find(dark ? "Dark" : "Light"), 0u) << last.keys["IMAGETYP"];
        EXPECT_NEAR(last.number("EXPTIME"), dark ? 0.2 : 0.5, 1e-6);
    }

    ASSERT_EQ(static_cast<long>(columns.size()), last.width);
    long differences = 0;
    for (long x = 0; x < last.width; ++x) {
        ASSERT_EQ(static_cast<long>(columns[x].size()), last.height);
        for (long y = 0; y < last.height; ++y)
            if (columns[x][y].get<long>() != last.at(x, y)) ++differences;
    }
    EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace alpacatest
