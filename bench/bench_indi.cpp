// One 1-second exposure of Debian's INDI CCD simulator (1280 x 1024,
// 16 bits), from the request to the pixels in hand:
//
// PluginVsBareClient: in each iteration, the frame through the plug-in and
// the INDI bridge, as the host takes it (CCStartExposure, polling
// CCIsExposureComplete, CCReadoutImage), and the same frame taken by a bare
// libindi client (CCD_EXPOSURE, then the CCD1 image arriving). The two
// alternate, so both see the same server and machine load. Counters:
// plugin_s and bare_s (mean seconds per frame), ratio = plugin / bare; the
// target is at most 1.05.
//
// indiserver listens on every interface, so the benchmark first moves into
// a network namespace of its own with only loopback (needs root, like
// `unshare --net`). The registry is a private one under $TMPDIR.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <baseclient.h>
#include <basedevice.h>
#include <indipropertynumber.h>
#include <benchmark/benchmark.h>

#include "indi_server.h"
#include "platform/platform.h"
#include "platform/com.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "settings/registry_layout.h"
#include "vantry/cam_api.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 7624;   // the benchmark's own network: the usual port is free
constexpr double kSeconds = 1.0;
constexpr int kWidth = 1280, kHeight = 1024;
const enumZZCAM2 kModel = ZZCAM2_ASCOM;

// The simplest client that takes a frame: asks for images, starts the
// exposure and waits for the image to arrive.
class BareClient : public INDI::BaseClient {
public:
    bool Start() {
        setServer("127.0.0.1", kPort);
        if (!connectServer()) return false;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!getDevice(inditest::kDevice).isConnected() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        setBLOBMode(B_ALSO, inditest::kDevice, nullptr);
        return getDevice(inditest::kDevice).isConnected();
    }
    // False when no image came within the time-out. The other client's
    // image may still be on its way here: only one that follows the
    // device's start of this exposure counts.
    bool TakeFrame(double seconds) {
        std::unique_lock lock(mutex_);
        started_ = false;
        image_ = false;
        lock.unlock();
        // A request of its own: libindi's copy of the property changes on
        // its thread while the device counts down.
        INDI::PropertyNumber request(1);
        request.setDeviceName(inditest::kDevice);
        request.setName("CCD_EXPOSURE");
        request[0].setName("CCD_EXPOSURE_VALUE");
        request[0].setValue(seconds);
        sendNewNumber(request);
        lock.lock();
        return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return image_; });
    }

protected:
    void updateProperty(INDI::Property property) override {
        if (property.isNameMatch("CCD_EXPOSURE") && property.getState() == IPS_BUSY) {
            std::lock_guard lock(mutex_);
            started_ = true;
            return;
        }
        auto *blobs = property.getBLOB();
        if (!blobs || !property.isNameMatch("CCD1")) return;
        for (const auto &blob : *blobs) {
            if (blob.getBlobLen() <= 0) continue;
            {
                std::lock_guard lock(mutex_);
                if (!started_) continue;
                image_ = true;
            }
            arrived_.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool started_ = false, image_ = false;
};

struct Setup {
    std::unique_ptr<inditest::IndiServer> server;
    platform::UniqueLibrary bridge;
    std::unique_ptr<CCamAPIDll> camera;
    std::unique_ptr<BareClient> bare;
    std::string problem;
};

Setup *g_setup = nullptr;

void WriteText(HKEY root, const char *path, const char *name, const std::string &value) {
    platform::UniqueRegKey key;
    RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

std::string Prepare(Setup &setup, const fs::path &folder) {
    if (std::string why = inditest::EnterPrivateNetwork(); !why.empty()) return why;
    setup.server = std::make_unique<inditest::IndiServer>(kPort);
    if (!setup.server->Running()) return setup.server->Problem();

    char self[4096] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string library = (fs::path(self).parent_path() / "libVantryIndi.so").string();
    setup.bridge.reset(LoadLibraryA(library.c_str()));
    if (!setup.bridge) return "cannot load " + library;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(setup.bridge.get(), "DllRegisterServer"));
    if (!registerServer || FAILED(registerServer())) return "DllRegisterServer failed";
    const char *profile = "Software\\ASCOM\\Camera Drivers\\VantryIndi.Camera";
    WriteText(HKEY_LOCAL_MACHINE, profile, "Host", "127.0.0.1");
    WriteText(HKEY_LOCAL_MACHINE, profile, "Port", std::to_string(kPort));
    WriteText(HKEY_CURRENT_USER, settings::PluginKeyPath().c_str(), settings::kDriverValueName[0], "VantryIndi.Camera");

    setup.camera.reset(AllocObject());
    enumZZCAM2 modelOut = kModel;
    int unused = 0;
    if (setup.camera->CCEstablishLink(LPT_NONE, 0, kModel, modelOut, 0, unused) != 0)
        return "the plug-in could not link the INDI bridge";
    int width = 0, height = 0, untouched = 0;
    setup.camera->CCGetChipSize(kModel, CCD_IMAGER, 1, 1, 0, width, height, untouched);
    if (width != kWidth || height != kHeight) return "unexpected chip size";
    setup.camera->CCSetBinnedSubFrame(kModel, CCD_IMAGER, 0, 0, kWidth, kHeight);

    setup.bare = std::make_unique<BareClient>();
    if (!setup.bare->Start()) return "the bare client could not reach the device";
    (void)folder;
    return "";
}

// The host's way: start, poll for completion, read out into its buffer.
bool PluginFrame(CCamAPIDll &camera, std::vector<uint16_t> &pixels) {
    if (camera.CCStartExposure(kModel, CCD_IMAGER, kSeconds, PICTURE_LIGHT, 0, 0) != 0) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        int complete = 0;
        unsigned int untouched = 0;
        if (camera.CCIsExposureComplete(kModel, CCD_IMAGER, &complete, &untouched) != 0) return false;
        if (complete) break;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return camera.CCReadoutImage(kModel, CCD_IMAGER, kWidth, kHeight, 0,
                                 reinterpret_cast<unsigned char *>(pixels.data())) == 0;
}

void BM_PluginVsBareClient(benchmark::State &state) {
    Setup &setup = *g_setup;
    if (!setup.problem.empty()) {
        state.SkipWithError(setup.problem.c_str());
        return;
    }
    std::vector<uint16_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    // One of each first: the device settles on the frame and frame type.
    if (!PluginFrame(*setup.camera, pixels) || !setup.bare->TakeFrame(kSeconds)) {
        state.SkipWithError("the warm-up frame failed");
        return;
    }
    double pluginSeconds = 0, bareSeconds = 0;
    bool pluginFirst = true;
    for (auto _ : state) {
        double took[2] = {0, 0};   // plugin, bare
        for (int turn = 0; turn < 2; ++turn) {
            const bool plugin = (turn == 0) == pluginFirst;
            const auto start = Clock::now();
            const bool ok = plugin ? PluginFrame(*setup.camera, pixels) : setup.bare->TakeFrame(kSeconds);
            took[plugin ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
            if (!ok) {
                state.SkipWithError(plugin ? "a plug-in frame failed" : "a bare-client frame failed");
                return;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
        pluginSeconds += took[0];
        bareSeconds += took[1];
        pluginFirst = !pluginFirst;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plugin_s"] = pluginSeconds / n;
    state.counters["bare_s"] = bareSeconds / n;
    state.counters["ratio"] = pluginSeconds / bareSeconds;
    std::printf("1 s exposure, 1280 x 1024: plug-in + bridge %.4f s, bare libindi client %.4f s, ratio %.4f "
                "(target <= 1.05)\n",
                pluginSeconds / n, bareSeconds / n, pluginSeconds / bareSeconds);
}

BENCHMARK(BM_PluginVsBareClient)->Iterations(8)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    const char *tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp ? tmp : "/tmp") / ("vantry-bench-indi-" + std::to_string(getpid()));
    fs::create_directories(folder);
    if (!std::getenv("PLATFORM_REGISTRY")) setenv("PLATFORM_REGISTRY", (folder / "registry.sqlite3").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    int status = 0;
    {
        platform::ComInit com;
        Setup setup;
        setup.problem = Prepare(setup, folder);
        if (!setup.problem.empty()) std::fprintf(stderr, "bench_indi: %s\n", setup.problem.c_str());
        g_setup = &setup;
        benchmark::RunSpecifiedBenchmarks();
        g_setup = nullptr;
        if (setup.camera) setup.camera->CCDisconnect(0);
        status = setup.problem.empty() ? 0 : 1;
    }
    benchmark::Shutdown();
    fs::remove_all(folder);
    return status;
}
