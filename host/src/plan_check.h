// A plan checked against the camera it is about to run on, and against its
// output folder, before any step runs: every mistake is reported at once,
// each with its line, rather than the first of them after hours of frames.
#pragma once

#include <optional>
#include <string>

#include "plan_file.h"
#include "plugin_camera.h"

namespace host {

// What the host knows of the linked camera beyond what it can ask the
// plug-in at any time: the driver's answers at the link (nothing: unknown).
struct LinkedCamera {
    PluginCamera &camera;
    int slot;
    std::optional<bool> hasShutter;
    std::optional<bool> canSetTemperature;
    std::optional<double> longestExposure;   // seconds
    std::optional<double> shortestExposure;  // seconds
    std::optional<bool> canPulseGuide;
    std::optional<long> maxAdu;
};

// Whether a step's frames are taken in the dark (and need a camera without
// a shutter covered).
bool TakenInTheDark(const PlanStep &step);

// Throws UsageError with one line per mistake ("night.toml:12: ..."): a
// binning the camera does not offer, an exposure longer than it takes, a cooling step for a camera whose
// cooler cannot be set, dark frames on a camera without a shutter when
// nobody is there to cover it (`attended` false), dithering on a camera
// without a guide port, a name pattern that names no file, a flats' level
// beyond the camera's largest value, an output folder without room for all
// of the plan's frames.
void CheckPlan(const std::string &path, const Plan &plan, const LinkedCamera &linked, bool attended);

}  // namespace host
