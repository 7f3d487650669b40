// The host's side of a frame.
//
// WriteFits/FwriteBaseline: a 16-megapixel frame (an odd width, so every row
// carries padding) written as FITS from the host's padded buffer, against a
// plain fwrite of the same number of pixel bytes, into the same folder. The
// ratio is printed at the end; the target is at most 1.5.
//
// RealFrame/*: a real frame from the simulated camera through the plug-in,
// the way vantry-host handles it once ImageReady is true, split into the
// driver's ImageArray alone, CCReadoutImage (which includes ImageArray and
// the copy into the padded buffer) and the FITS write; ReadyToDisk is the
// whole path (readout, temperature query, FITS write). Argument 0 is the
// simulator's own 1391 x 1039 chip, 1 a 4613 x 3469 (16 MP) chip.
//
// Files go to a fresh folder under $TMPDIR (or VANTRY_BENCH_DIR); the
// registry is a private one there unless PLATFORM_REGISTRY is set.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "exposure_cycle.h"
#include "fits_writer.h"
#include "frame_files.h"
#include "plugin_library.h"
#include "results.h"
#include "platform/platform.h"
#include "platform/com.h"
#include "platform/library.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "settings/registry_layout.h"

namespace {

namespace fs = std::filesystem;

fs::path g_folder;

struct Size {
    int width, height;
};
constexpr Size kSixteenMegapixels{4613, 3469};
constexpr Size kChips[] = {{1391, 1039}, {4613, 3469}};

std::vector<uint16_t> PaddedFrame(Size size) {
    const int stride = host::PaddedWidth(size.width);
    std::vector<uint16_t> pixels(static_cast<size_t>(stride) * size.height, 0);
    uint32_t state = 12345;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            state = state * 1664525u + 1013904223u;
            pixels[static_cast<size_t>(y) * stride + x] = static_cast<uint16_t>(1000 + (state >> 22));
        }
    return pixels;
}

host::FitsHeader Header() {
    host::FitsHeader header;
    header.exposureSeconds = 1;
    header.start = std::chrono::system_clock::now();
    header.imageType = "Light Frame";
    header.instrument = "Benchmark";
    header.ccdTemperature = -10;
    header.setPoint = -10;
    return header;
}

void WriteFits(benchmark::State &state) {
    const std::vector<uint16_t> pixels = PaddedFrame(kSixteenMegapixels);
    const host::FrameView frame{pixels.data(), kSixteenMegapixels.width, kSixteenMegapixels.height,
                                host::PaddedWidth(kSixteenMegapixels.width)};
    const host::FitsHeader header = Header();
    const std::string path = (g_folder / "frame.fits").string();
    host::FitsWriter writer;
    for (auto _ : state) {
        if (writer.write(path, frame, header) != host::FitsOutcome::Written) state.SkipWithError("file exists");
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSixteenMegapixels.width * kSixteenMegapixels.height * 2);
}

void FwriteBaseline(benchmark::State &state) {
    const std::vector<uint16_t> pixels = PaddedFrame(kSixteenMegapixels);
    const size_t bytes = size_t{2} * kSixteenMegapixels.width * kSixteenMegapixels.height;
    const std::string path = (g_folder / "frame.raw").string();
    for (auto _ : state) {
        FILE *file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(pixels.data(), 1, bytes, file) != bytes) state.SkipWithError("fwrite failed");
        if (file) std::fclose(file);
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * static_cast<int64_t>(bytes));
}

// ---- a real frame through the plug-in ----

std::string ExecutableFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

void WriteText(HKEY root, const std::string &path, const char *name, const std::string &value) {
    platform::UniqueRegKey key;
    RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

// Late-bound calls on a driver object, for ImageArray on its own.
struct Driver {
    platform::ComPtr<IDispatch> object;
    DISPID id(const wchar_t *name) {
        DISPID result = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        object->GetIDsOfNames(IID_NULL, names, 1, 0, &result);
        return result;
    }
    HRESULT invoke(const wchar_t *name, WORD flags, std::vector<VARIANT> args, VARIANT *result) {
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID named = DISPID_PROPERTYPUT;
        const bool put = flags == DISPATCH_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<UINT>(reversed.size()), put ? 1u : 0u};
        return object->Invoke(id(name), IID_NULL, 0, flags, &params, result, nullptr, nullptr);
    }
};

VARIANT Variant(VARTYPE type, double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    if (type == VT_I4) v.lVal = static_cast<LONG>(value);
    if (type == VT_R8) v.dblVal = value;
    if (type == VT_BOOL) v.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// The simulator with a chip of the given size, linked through the plug-in
// with one frame ready, and a second simulator object with a frame of its
// own for ImageArray alone.
class RealFrame {
public:
    explicit RealFrame(Size chip) {
        const std::string profile = "Software\\ASCOM\\Camera Drivers\\VantrySim.Camera";
        WriteText(HKEY_LOCAL_MACHINE, profile, "CameraXSize", std::to_string(chip.width));
        WriteText(HKEY_LOCAL_MACHINE, profile, "CameraYSize", std::to_string(chip.height));
        link_ = std::make_unique<host::CameraLink>(plugin_.camera(CCD_IMAGER), CCD_IMAGER);
        host::PluginCamera &camera = plugin_.camera(CCD_IMAGER);
        int width = 0, height = 0, untouched = 0;
        camera.CCGetChipSize(ZZCAM2_ASCOM, CCD_IMAGER, 1, 1, 0, width, height, untouched);
        camera.CCSetBinnedSubFrame(ZZCAM2_ASCOM, CCD_IMAGER, 0, 0, width, height);
        buffer_.resize(width, height);
        host::Progress quiet("bench", false);
        host::CaptureFrame(camera, {CCD_IMAGER, 0.01, PICTURE_LIGHT, std::nullopt}, buffer_, quiet);

        CLSID clsid{};
        CLSIDFromProgID(L"VantrySim.Camera", &clsid);
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, driver_.object.put_void());
        driver_.invoke(L"Connected", DISPATCH_PROPERTYPUT, {Variant(VT_BOOL, 1)}, nullptr);
        for (const wchar_t *name : {L"NumX", L"NumY"})
            driver_.invoke(name, DISPATCH_PROPERTYPUT, {Variant(VT_I4, name[3] == L'X' ? width : height)}, nullptr);
        driver_.invoke(L"StartExposure", DISPATCH_METHOD, {Variant(VT_R8, 0.01), Variant(VT_BOOL, 1)}, nullptr);
        for (;;) {
            platform::UniqueVariant ready;
            driver_.invoke(L"ImageReady", DISPATCH_PROPERTYGET, {}, ready.get());
            if (ready->vt == VT_BOOL && ready->boolVal) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RealFrame() { driver_.invoke(L"Connected", DISPATCH_PROPERTYPUT, {Variant(VT_BOOL, 0)}, nullptr); }

    host::PluginCamera &camera() { return plugin_.camera(CCD_IMAGER); }
    host::FrameBuffer &buffer() { return buffer_; }
    Driver &driver() { return driver_; }

private:
    host::PluginLibrary plugin_;
    std::unique_ptr<host::CameraLink> link_;
    host::FrameBuffer buffer_;
    Driver driver_;
};

std::unique_ptr<RealFrame> g_frame;
int g_frameChip = -1;

RealFrame &FrameFor(int chip) {
    if (g_frameChip != chip) {
        g_frame.reset();   // one link at a time: the driver is in use while linked
        g_frame = std::make_unique<RealFrame>(kChips[chip]);
        g_frameChip = chip;
    }
    return *g_frame;
}

void Megapixels(benchmark::State &state, RealFrame &frame) {
    state.counters["MP"] = double(frame.buffer().width()) * frame.buffer().height() / 1e6;
}

void ImageArray(benchmark::State &state) {
    RealFrame &frame = FrameFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        platform::UniqueVariant image;
        if (FAILED(frame.driver().invoke(L"ImageArray", DISPATCH_PROPERTYGET, {}, image.get())))
            state.SkipWithError("ImageArray failed");
    }
    Megapixels(state, frame);
}

void ReadoutImage(benchmark::State &state) {
    RealFrame &frame = FrameFor(static_cast<int>(state.range(0)));
    host::FrameBuffer &buffer = frame.buffer();
    for (auto _ : state) {
        if (frame.camera().CCReadoutImage(ZZCAM2_ASCOM, CCD_IMAGER, buffer.width(), buffer.height(), 0,
                                          buffer.bytes()) != 0)
            state.SkipWithError("CCReadoutImage failed");
    }
    Megapixels(state, frame);
}

void FitsFromReadout(benchmark::State &state) {
    RealFrame &frame = FrameFor(static_cast<int>(state.range(0)));
    const host::FitsHeader header = Header();
    const std::string path = (g_folder / "real.fits").string();
    host::FitsWriter writer;
    for (auto _ : state) {
        if (writer.write(path, frame.buffer().view(), header) != host::FitsOutcome::Written)
            state.SkipWithError("file exists");
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    Megapixels(state, frame);
}

// From ImageReady to the file on disk, as vantry-host does it.
void ReadyToDisk(benchmark::State &state) {
    RealFrame &frame = FrameFor(static_cast<int>(state.range(0)));
    host::FrameBuffer &buffer = frame.buffer();
    host::FitsHeader header = Header();
    const std::string path = (g_folder / "ready.fits").string();
    host::FitsWriter writer;
    for (auto _ : state) {
        frame.camera().CCReadoutImage(ZZCAM2_ASCOM, CCD_IMAGER, buffer.width(), buffer.height(), 0, buffer.bytes());
        double temperature = 0, power = 0, setPoint = 0;
        int coolerOn = 0;
        frame.camera().CCQueryTemperature(temperature, power, nullptr, 0, coolerOn, setPoint);
        header.ccdTemperature = temperature;
        header.setPoint = setPoint;
        writer.write(path, buffer.view(), header);
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    Megapixels(state, frame);
}

// Keeps every repetition's time per iteration, to print the ratio of the
// medians at the end: one repetition alone swings with the machine's load.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: the figures also go into files.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration)
                seconds_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
            // With only the aggregates reported, the median is all there is.
            else if (run.aggregate_name == "median")
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median over the repetitions, with the smallest and largest; zeros
    // when the benchmark did not run.
    struct Spread {
        double median = 0, low = 0, high = 0;
    };
    Spread time(const std::string &name) const {
        auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second.empty()) {
            auto median = medians_.find(name);
            if (median == medians_.end()) return {};
            return {median->second, median->second, median->second};
        }
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return {n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]), v.front(), v.back()};
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, double> medians_;
};

// The benchmark's own files and registry, removed at the end.
class Scratch {
public:
    Scratch() {
        const char *base = std::getenv("VANTRY_BENCH_DIR");
        std::string pattern = (fs::path(base ? base : fs::temp_directory_path().string()) / "vantry-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
        folder_ = pattern;
        if (!std::getenv("PLATFORM_REGISTRY"))
            setenv("PLATFORM_REGISTRY", (folder_ / "registry.sqlite3").c_str(), 1);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const fs::path &folder() const { return folder_; }

private:
    fs::path folder_;
};

// The simulator registered and chosen for the imager slot, in this
// process's registry.
bool PrepareSimulator() {
    platform::UniqueLibrary simulator(LoadLibraryA((ExecutableFolder() + "/libVantrySimulator.so").c_str()));
    auto registerServer = simulator ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(simulator.get(), "DllRegisterServer"))
                                    : nullptr;
    if (!registerServer || FAILED(registerServer())) return false;
    WriteText(HKEY_CURRENT_USER, settings::PluginKeyPath(), settings::kDriverValueName[0], "VantrySim.Camera");
    return true;
}

// ---- the host's polling, measured through vantry-host ----
//
// HostPolling: a frame of `vantry-host expose --time 0` on the simulator's
// own chip (the difference between a run of 11 frames and a run of 1, so
// that start-up and link drop out), against its floor: the same frame cycle
// in this process (start, completion polls, readout, temperatures, the file
// saved as the host saves it) polling every 0.1 ms. Repetitions
// interleaved; the goal is a ratio of medians within 1.1.

using PollClock = std::chrono::steady_clock;

double SecondsOf(PollClock::duration d) { return std::chrono::duration<double>(d).count(); }

double HostRunSeconds(int frames) {
    const fs::path output = g_folder / "polling";
    fs::remove_all(output);
    fs::create_directories(output);
    const std::string command = "'" + ExecutableFolder() + "/vantry-host' expose --time 0 --count " +
                                std::to_string(frames) + " --output '" + output.string() + "' >/dev/null 2>&1";
    const auto start = PollClock::now();
    const int status = std::system(command.c_str());
    const double seconds = SecondsOf(PollClock::now() - start);
    return status == 0 ? seconds : -1;
}

double FloorFrameSeconds(host::PluginLibrary &plugin, host::FrameBuffer &buffer, host::FitsWriter &writer) {
    host::PluginCamera &camera = plugin.camera(CCD_IMAGER);
    host::FrameNamer namer(g_folder, std::nullopt, "floor");
    const auto start = PollClock::now();
    camera.CCStartExposure(ZZCAM2_ASCOM, CCD_IMAGER, 0.0, PICTURE_LIGHT, 0, 0);
    for (int complete = 0; !complete;) {
        unsigned int untouched = 0;
        camera.CCIsExposureComplete(ZZCAM2_ASCOM, CCD_IMAGER, &complete, &untouched);
        if (!complete) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    camera.CCReadoutImage(ZZCAM2_ASCOM, CCD_IMAGER, buffer.width(), buffer.height(), 0, buffer.bytes());
    double temperature = 0, power = 0, setPoint = 0;
    int coolerOn = 0;
    camera.CCQueryTemperature(temperature, power, nullptr, 0, coolerOn, setPoint);
    host::NameFields fields;
    fields.type = "light";
    const host::SavedFrame saved = host::SaveFrame(namer, writer, buffer.view(), Header(), fields, false);
    const double seconds = SecondsOf(PollClock::now() - start);
    fs::remove(saved.fits);
    return seconds;
}

struct Spread {
    double median, low, high;
};
Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void ReportHostPolling() {
    const std::string profile = "Software\\ASCOM\\Camera Drivers\\VantrySim.Camera";
    WriteText(HKEY_LOCAL_MACHINE, profile, "CameraXSize", std::to_string(kChips[0].width));
    WriteText(HKEY_LOCAL_MACHINE, profile, "CameraYSize", std::to_string(kChips[0].height));
    constexpr int kRepetitions = 5, kFrames = 10;
    std::vector<double> floors, hosts;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        {
            host::PluginLibrary plugin;
            host::CameraLink link(plugin.camera(CCD_IMAGER), CCD_IMAGER);
            int width = 0, height = 0, untouched = 0;
            plugin.camera(CCD_IMAGER).CCGetChipSize(ZZCAM2_ASCOM, CCD_IMAGER, 1, 1, 0, width, height, untouched);
            plugin.camera(CCD_IMAGER).CCSetBinnedSubFrame(ZZCAM2_ASCOM, CCD_IMAGER, 0, 0, width, height);
            host::FrameBuffer buffer;
            buffer.resize(width, height);
            host::FitsWriter writer;
            std::vector<double> frames;
            for (int frame = 0; frame < kFrames; ++frame) frames.push_back(FloorFrameSeconds(plugin, buffer, writer));
            floors.push_back(SpreadOf(frames).median);
        }
        const double many = HostRunSeconds(kFrames + 1), one = HostRunSeconds(1);
        if (many < 0 || one < 0) {
            std::fprintf(stderr, "HostPolling: vantry-host failed\n");
            return;
        }
        hosts.push_back((many - one) / kFrames);
    }
    const Spread floor = SpreadOf(floors), host = SpreadOf(hosts);
    std::printf("\nHostPolling: vantry-host expose --time 0, per frame %.1f ms (%.1f-%.1f), floor %.1f ms "
                "(%.1f-%.1f), ratio of medians %.3f (goal <= 1.1)\n",
                host.median * 1e3, host.low * 1e3, host.high * 1e3, floor.median * 1e3, floor.low * 1e3,
                floor.high * 1e3, host.median / floor.median);
}

}  // namespace

int main(int argc, char **argv) {
    Scratch scratch;
    g_folder = scratch.folder();
    platform::ComInit com;
    benchmark::Initialize(&argc, argv);

    benchmark::RegisterBenchmark("WriteFits/16MP", WriteFits)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FwriteBaseline/16MP", FwriteBaseline)->Unit(benchmark::kMillisecond);
    if (PrepareSimulator()) {
        for (int chip : {0, 1}) {
            benchmark::RegisterBenchmark("RealFrame/ImageArray", ImageArray)->Arg(chip)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("RealFrame/CCReadoutImage", ReadoutImage)->Arg(chip)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("RealFrame/WriteFits", FitsFromReadout)->Arg(chip)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("RealFrame/ReadyToDisk", ReadyToDisk)->Arg(chip)->Unit(benchmark::kMillisecond);
        }
    } else {
        std::fprintf(stderr, "libVantrySimulator.so not found beside the benchmark: real-frame runs skipped\n");
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_frame.reset();
    if (PrepareSimulator()) ReportHostPolling();
    const RatioReporter::Spread fits = reporter.time("WriteFits/16MP"), plain = reporter.time("FwriteBaseline/16MP");
    if (fits.median > 0 && plain.median > 0)
        std::printf("\nFITS write / fwrite of the same bytes, ratio of medians: %.2f (target <= 1.5); FITS %.1f "
                    "(%.1f-%.1f) ms, fwrite %.1f (%.1f-%.1f) ms\n",
                    fits.median / plain.median, fits.median, fits.low, fits.high, plain.median, plain.low, plain.high);
    benchmark::Shutdown();
    return 0;
}
