// A frame read out of the simulated camera through the camera client
// (ImageArray handed over, checked, converted into the host's buffer)
// against the bare conversion of an array of the same size, interleaved,
// at 16 and 61 megapixels; and, in a process of its own, the peak memory of
// taking and reading frames against the least it can be: the driver's
// frame, the host's buffer and the process as it was before.
//
// Usage: bench_simulator_readout [rounds], or bench_simulator_readout
// memory <0|1> for the peak of one size in a process of its own (run from
// the build's bin folder, or with VANTRY_BIN_DIR set).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/camera_client.h"
#include "automation/image_copy.h"
#include "interleaved.h"
#include "platform/platform.h"
#include "platform/raii.h"

namespace {

constexpr const char *kProfileKey = "Software\\ASCOM\\Camera Drivers\\VantrySim.Camera";

struct Size {
    const char *name;
    int32_t width, height;
};
constexpr Size kSizes[] = {{"16 MP", 4613, 3469}, {"61 MP", 9575, 6387}};

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double CurrentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void WriteProfile(const char *name, const std::string &value) {
    platform::UniqueRegKey key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProfileKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

void Expose(CCameraClient &camera) {
    camera.StartExposure(0.0, true);
    while (!camera.IsImageReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::string registry = "/tmp/vantry-bench-simulator-" + std::to_string(getpid()) + ".sqlite3";
    setenv("PLATFORM_REGISTRY", registry.c_str(), 1);
    platform::ComInit com;
    const char *bin = std::getenv("VANTRY_BIN_DIR");
    const std::string path = std::string(bin ? bin : ".") + "/libVantrySimulator.so";
    platform::UniqueLibrary library(LoadLibraryA(path.c_str()));
    auto registerServer =
        library ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(library.get(), "DllRegisterServer")) : nullptr;
    if (!registerServer || FAILED(registerServer())) {
        std::fprintf(stderr, "cannot register %s\n", path.c_str());
        return 1;
    }
    if (argc > 2 && std::string(argv[1]) == "memory") {
        const Size &size = kSizes[std::atoi(argv[2]) ? 1 : 0];
        WriteProfile("CameraXSize", std::to_string(size.width));
        WriteProfile("CameraYSize", std::to_string(size.height));
        const double processBefore = CurrentMegabytes();
        CCameraClient camera(SysAllocString(L"VantrySim.Camera"));
        camera.Connect(5000, true);
        const size_t bufferPixels = static_cast<size_t>(PaddedRowPixels(size.width)) * size.height;
        std::vector<uint16_t> buffer(bufferPixels);
        // Two frames, as a host taking a series does.
        for (int frame = 0; frame < 2; ++frame) {
            Expose(camera);
            camera.ReadImage(size.width, size.height, buffer.data());
        }
        const double frame = static_cast<double>(size.width) * size.height * 4 / (1024.0 * 1024.0);
        const double host = static_cast<double>(bufferPixels) * 2 / (1024.0 * 1024.0);
        const double minimum = frame + host + processBefore;
        std::printf("| %s | %.0f | %.0f + %.0f + %.0f = %.0f | %.2f |\n", size.name, PeakMegabytes(), frame, host,
                    processBefore, minimum, PeakMegabytes() / minimum);
        std::remove(registry.c_str());
        return 0;
    }
    std::printf("Simulated camera read-out through the camera client, %d interleaved rounds; the host's buffer is "
                "allocated once and already touched\n\n",
                rounds);
    bench::PrintHeader("size");
    for (const Size &size : kSizes) {
        WriteProfile("CameraXSize", std::to_string(size.width));
        WriteProfile("CameraYSize", std::to_string(size.height));
        CCameraClient camera(SysAllocString(L"VantrySim.Camera"));
        camera.Connect(5000, true);
        const size_t bufferPixels = static_cast<size_t>(PaddedRowPixels(size.width)) * size.height;
        std::vector<uint16_t> buffer(bufferPixels);
        std::vector<uint32_t> bare(static_cast<size_t>(size.width) * size.height, 1000);
        Expose(camera);
        bool ok = true;
        std::vector<bench::Variant> variants = {
            {"bare conversion of an array of the frame's size", nullptr,
             [&] { CopyImageRows(bare.data(), 4, size.width, size.height, buffer.data()); }, {}},
            {"ReadImage through the simulated camera", nullptr,
             [&] { ok = camera.ReadImage(size.width, size.height, buffer.data()) && ok; }, {}},
        };
        bench::RunInterleaved(size.name, variants, rounds, 0);
        if (!ok) std::printf("(a read failed)\n");
    }
    std::remove(registry.c_str());
    return 0;
}
