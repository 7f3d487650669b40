// Surroundings for running vantry-host end to end: the built program as a
// child process (its own registry, no terminal), the real simulated camera
// and driver chooser registered as regsvr registers them, FITS and PNG
// files read back, and the simulated camera driven directly in this
// process for reference frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_environment.h"
#include "fits_reader.h"

namespace hosttest {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    // The lines of standard output, without their line ends.
    std::vector<std::string> outLines() const;
};

struct RunOptions {
    // Sends `signal` (Ctrl-C's SIGINT unless told) once standard error
    // contains this text.
    std::string interruptOn;
    int signal = 2;           // 0: none
    // Also called then, while the program runs on.
    std::function<void()> onInterrupt;
    // Standard error a terminal (a pseudo-terminal read by the test).
    bool stderrTerminal = false;
    std::chrono::seconds timeout{120};
};

// Where the programs and libraries under test are: $VANTRY_BIN_DIR, or
// beside the test.
std::filesystem::path BinDir();

// Runs $VANTRY_BIN_DIR/<program> with standard input from /dev/null.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args, const RunOptions &options = {});
RunResult RunHost(const std::vector<std::string> &args, const RunOptions &options = {});

struct PngHeader {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = -1;
};
std::optional<PngHeader> ReadPngHeader(const std::filesystem::path &path);

// A frame straight from the simulated camera's ImageArray, taken in this
// process with the settings in the current registry.
struct FrameRequest {
    int bin = 1;
    int startX = 0, startY = 0, numX = 0, numY = 0;   // binned pixels
    double seconds = 1;
    bool light = true;
};
std::vector<int32_t> ReferenceFrame(const FrameRequest &request);

struct Statistics {
    double mean = 0, deviation = 0;
    uint16_t minimum = 0, maximum = 0;
};
Statistics Measure(const std::vector<uint16_t> &pixels);
Statistics Measure(const std::vector<int32_t> &pixels);
// Pearson correlation of two images of the same size.
double Correlation(const std::vector<uint16_t> &a, const std::vector<int32_t> &b);

constexpr const char kSimulatorProgId[] = "VantrySim.Camera";
constexpr const char kSimulatorDescription[] = "Vantry Simulated Camera";
std::string SimulatorProfilePath();                  // below HKEY_LOCAL_MACHINE
std::string HostSlotKey(int slot);                   // below HKEY_CURRENT_USER
std::string PluginKey();                             // below HKEY_CURRENT_USER

// A fresh registry with the simulated camera and the chooser registered,
// and an empty output folder, per test.
class HostTest : public fake::ComTest {
protected:
    HostTest();
    ~HostTest() override;

    // Writes one of the simulated camera's settings (its driver profile).
    void SetSimulator(const char *name, const std::string &value);
    // Chooses the simulated camera for a slot through `settings`.
    void ChooseSimulator(const char *slot, bool colour);
    // The files now in the output folder, by name.
    std::vector<std::string> OutputFiles() const;

    std::filesystem::path output_;
};

}  // namespace hosttest
