// The host's frame cycle around the plug-in, variants interleaved.
//
// First read-out: CCReadoutImage at 61 MP (9576 x 6388) into a buffer made
// just before (as the host makes it once the frame's size is known, before
// the exposure ends) against one into a buffer already used for a frame;
// and, to show what the host's buffer saves, into memory freshly allocated
// and never touched. Goal: first / later within 1.5.
//
// Wait: an exposure of `seconds` (argument 2, default 2) on the simulator's
// own chip through CaptureFrame, against the same frame polled every 0.1 ms
// (the floor): the difference of the medians is how late the host notices
// the image (goal: within 5 ms plus a twentieth of the read-out). Then one
// `vantry-host -v expose` of that time: the plug-in calls and the log's size.
//
// Series: see Series() below.
//
// Usage: bench_host_frames [rounds] [seconds]. Files and registry go to a
// fresh folder under $TMPDIR (or VANTRY_BENCH_DIR).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../bench/interleaved.h"
#include "exposure_cycle.h"
#include "file_writers.h"
#include "frame_files.h"
#include "plugin_camera.h"
#include "plugin_library.h"
#include "platform/com.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "settings/registry_layout.h"

namespace {

namespace fs = std::filesystem;

struct Size {
    int width, height;
};
constexpr Size kLargeChip{9576, 6388};

void WriteText(HKEY root, const std::string &path, const char *name, const std::string &value) {
    platform::UniqueRegKey key;
    RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

std::string ExecutableFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

bool PrepareSimulator(Size chip) {
    platform::UniqueLibrary simulator(LoadLibraryA((ExecutableFolder() + "/libVantrySimulator.so").c_str()));
    auto registerServer = simulator ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(simulator.get(), "DllRegisterServer"))
                                    : nullptr;
    if (!registerServer || FAILED(registerServer())) return false;
    WriteText(HKEY_CURRENT_USER, settings::PluginKeyPath(), settings::kDriverValueName[0], "VantrySim.Camera");
    const std::string profile = "Software\\ASCOM\\Camera Drivers\\VantrySim.Camera";
    WriteText(HKEY_LOCAL_MACHINE, profile, "CameraXSize", std::to_string(chip.width));
    WriteText(HKEY_LOCAL_MACHINE, profile, "CameraYSize", std::to_string(chip.height));
    return true;
}

// A linked camera with its whole chip as the frame and an image ready.
struct Linked {
    host::PluginLibrary plugin;
    std::unique_ptr<host::CameraLink> link;
    int width = 0, height = 0;

    Linked() {
        link = std::make_unique<host::CameraLink>(plugin.camera(CCD_IMAGER), CCD_IMAGER);
        int untouched = 0;
        camera().CCGetChipSize(ZZCAM2_ASCOM, CCD_IMAGER, 1, 1, 0, width, height, untouched);
        camera().CCSetBinnedSubFrame(ZZCAM2_ASCOM, CCD_IMAGER, 0, 0, width, height);
    }
    host::PluginCamera &camera() { return plugin.camera(CCD_IMAGER); }
    void readout(unsigned char *into) {
        if (camera().CCReadoutImage(ZZCAM2_ASCOM, CCD_IMAGER, width, height, 0, into) != 0)
            std::fprintf(stderr, "CCReadoutImage failed\n");
    }
};

void FirstReadout(int rounds) {
    if (!PrepareSimulator(kLargeChip)) {
        std::fprintf(stderr, "libVantrySimulator.so not found beside the benchmark\n");
        return;
    }
    Linked linked;
    host::FrameBuffer used;
    used.resize(linked.width, linked.height);
    host::Progress quiet("bench", false);
    host::CaptureFrame(linked.camera(), {CCD_IMAGER, 0.0, PICTURE_LIGHT, std::nullopt}, used, quiet);

    std::unique_ptr<host::FrameBuffer> fresh;
    std::unique_ptr<uint16_t[]> untouched;
    const size_t pixels = static_cast<size_t>(host::PaddedWidth(linked.width)) * linked.height;
    std::vector<bench::Variant> variants{
        {"later read-out (buffer used before)", nullptr, [&] { linked.readout(used.bytes()); }, {}},
        {"first read-out (buffer made for the frame)",
         [&] {
             fresh.reset();
             fresh = std::make_unique<host::FrameBuffer>();
             fresh->resize(linked.width, linked.height);
         },
         [&] { linked.readout(fresh->bytes()); }, {}},
        {"read-out into untouched memory", [&] { untouched.reset(new uint16_t[pixels]); },
         [&] { linked.readout(reinterpret_cast<unsigned char *>(untouched.get())); }, {}},
    };
    bench::PrintHeader("61 MP read-out");
    bench::RunInterleaved("61 MP read-out", variants, rounds, 0);
}

void Wait(int rounds, double seconds) {
    if (!PrepareSimulator({1391, 1039})) return;
    {
        Linked linked;
        host::FrameBuffer buffer;
        buffer.resize(linked.width, linked.height);
        host::Progress quiet("bench", false);
        std::vector<bench::Variant> variants{
            {"floor: polled every 0.1 ms", nullptr,
             [&] {
                 linked.camera().CCStartExposure(ZZCAM2_ASCOM, CCD_IMAGER, seconds, PICTURE_LIGHT, 0, 0);
                 for (int complete = 0; !complete;) {
                     unsigned int untouched = 0;
                     linked.camera().CCIsExposureComplete(ZZCAM2_ASCOM, CCD_IMAGER, &complete, &untouched);
                     if (!complete) usleep(100);
                 }
                 linked.readout(buffer.bytes());
             },
             {}},
            {"CaptureFrame", nullptr,
             [&] { host::CaptureFrame(linked.camera(), {CCD_IMAGER, seconds, PICTURE_LIGHT, std::nullopt}, buffer, quiet); },
             {}},
        };
        bench::PrintHeader("wait for an exposure");
        bench::RunInterleaved("wait", variants, rounds, 0);
        std::printf("\nlate by (difference of medians): %.2f ms\n",
                    bench::Median(variants[1].ms) - bench::Median(variants[0].ms));
    }
    const fs::path log = fs::path(std::getenv("PLATFORM_REGISTRY")).parent_path() / "wait.log";
    const fs::path output = log.parent_path() / "frames";
    fs::create_directories(output);
    const std::string command = "'" + ExecutableFolder() + "/vantry-host' --log '" + log.string() +
                                "' expose --time " + std::to_string(seconds) + " --output '" + output.string() +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "vantry-host failed\n");
        return;
    }
    FILE *file = std::fopen(log.c_str(), "r");
    size_t calls = 0, lines = 0;
    char line[4096];
    while (file && std::fgets(line, sizeof line, file)) {
        ++lines;
        if (std::strstr(line, "CCIsExposureComplete() starts")) ++calls;
        // Calls repeated unchanged are one line that counts them.
        if (const char *repeated = std::strstr(line, "CCIsExposureComplete: same call and answer as before (\u00d7"))
            calls += std::strtoul(repeated + std::strlen("CCIsExposureComplete: same call and answer as before (\u00d7"),
                                  nullptr, 10);
    }
    if (file) std::fclose(file);
    std::printf("vantry-host -v expose --time %g: %zu CCIsExposureComplete calls, %zu log lines, %.1f KB\n", seconds,
                calls, lines, static_cast<double>(fs::file_size(log)) / 1024);
}

// A series of 0 s frames on the default chip, each written while the next
// one exposes: the period of `vantry-host expose --time 0 --count 20`,
// (time of 20 frames - time of 1) / 19, against the two things a frame
// takes that the series overlaps: its read-out (CaptureFrame of 0 s) and
// its synced write (SaveFrame: FITS file, sync, rename). Goal: the period
// within 1.1 times the larger of the two. Then the same with PNG previews,
// whose encoding makes the write take a good part of the read-out. A plan
// of 0 s lights takes its frames one expose call at a time and overlaps
// them too: `vantry-host run` of 20 frames against 1, the same goal.
void Series(int rounds, bool png) {
    if (!PrepareSimulator({1391, 1039})) return;
    const fs::path folder = fs::path(std::getenv("PLATFORM_REGISTRY")).parent_path() / "series";
    const auto clear = [&] {
        fs::remove_all(folder);
        fs::create_directories(folder);
    };
    clear();
    host::LoadFileWriters();
    std::optional<Linked> linked;
    host::FrameBuffer buffer;
    host::FitsWriter writer;
    host::Progress quiet("bench", false);
    const auto host = [&](int count) {
        const std::string command = "'" + ExecutableFolder() + "/vantry-host' expose --time 0 --count " +
                                    std::to_string(count) + (png ? " --png" : "") + " --output '" + folder.string() +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "vantry-host failed\n");
    };
    // The plans beside the folder, which goes with their records.
    const auto plan = [&](int count) {
        const fs::path path = folder.parent_path() / ("series-" + std::to_string(count) + ".toml");
        std::FILE *file = std::fopen(path.c_str(), "w");
        if (!file) return;
        std::fprintf(file, "output = \"%s\"\n%s[[step]]\nframes = \"light\"\ncount = %d\ntime = 0\n",
                     folder.c_str(), png ? "png = true\n" : "", count);
        std::fclose(file);
    };
    plan(1);
    plan(20);
    const auto run = [&](int count) {
        const std::string command = "'" + ExecutableFolder() + "/vantry-host' run '" +
                                    (folder.parent_path() / ("series-" + std::to_string(count) + ".toml")).string() +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "vantry-host run failed\n");
    };
    // The camera is linked only for the read-out: the host processes link it themselves.
    std::vector<bench::Variant> variants{
        {"read-out of a frame (CaptureFrame, 0 s)",
         [&] {
             linked.emplace();
             buffer.resize(linked->width, linked->height);
         },
         [&] { host::CaptureFrame(linked->camera(), {CCD_IMAGER, 0.0, PICTURE_LIGHT, std::nullopt}, buffer, quiet); },
         {}},
        {png ? "synced write of a frame and its preview (SaveFrame)" : "synced write of a frame (SaveFrame)",
         [&] {
             linked.reset();
             clear();
         },
         [&] {
             host::FrameNamer namer(folder, std::nullopt, "light");
             host::FitsHeader header;
             header.imageType = "Light Frame";
             host::NameFields fields;
             fields.type = "light";
             host::SaveFrame(namer, writer, buffer.view(), header, fields, png);
         },
         {}},
        {std::string("vantry-host expose --time 0 --count 1") + (png ? " --png" : ""), clear, [&] { host(1); }, {}},
        {std::string("vantry-host expose --time 0 --count 20") + (png ? " --png" : ""), clear, [&] { host(20); }, {}},
        {std::string("vantry-host run: a plan of 1 frame, time = 0") + (png ? ", png" : ""), clear, [&] { run(1); }, {}},
        {std::string("vantry-host run: a plan of 20 frames, time = 0") + (png ? ", png" : ""), clear,
         [&] { run(20); }, {}},
    };
    const char *title = png ? "series of 0 s frames with previews" : "series of 0 s frames";
    bench::PrintHeader(title);
    bench::RunInterleaved(title, variants, rounds, 0);
    const double readout = bench::Median(variants[0].ms), write = bench::Median(variants[1].ms);
    const double period = (bench::Median(variants[3].ms) - bench::Median(variants[2].ms)) / 19;
    std::printf("\nperiod of expose --count 20: %.2f ms a frame = %.3f x max(read-out %.2f ms, synced write %.2f ms)\n",
                period, period / std::max(readout, write), readout, write);
    const double planPeriod = (bench::Median(variants[5].ms) - bench::Median(variants[4].ms)) / 19;
    std::printf("period of a plan of 20 frames: %.2f ms a frame = %.3f x max(read-out %.2f ms, synced write %.2f ms)\n",
                planPeriod, planPeriod / std::max(readout, write), readout, write);
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const char *base = std::getenv("VANTRY_BENCH_DIR");
    std::string pattern = (fs::path(base ? base : fs::temp_directory_path().string()) / "vantry-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path folder = pattern;
    if (!std::getenv("PLATFORM_REGISTRY")) setenv("PLATFORM_REGISTRY", (folder / "registry.sqlite3").c_str(), 1);
    {
        platform::ComInit com;
        const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
        if (!std::getenv("BENCH_SKIP_SERIES")) {
            Series(rounds, false);
            Series(rounds, true);
        }
        if (!std::getenv("BENCH_SKIP_WAIT")) Wait(rounds, seconds);
        if (!std::getenv("BENCH_SKIP_READOUT")) FirstReadout(rounds);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
