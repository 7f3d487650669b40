// How long what is left of a plan will take: its exposures, read-outs,
// delays, cooling and dithers, shown before the first step and, as time
// left, with every frame's progress.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "plan_file.h"

namespace host {

struct PlanEstimate {
    double exposures = 0, readouts = 0, delays = 0, cooling = 0, dithers = 0;   // seconds
    double total() const { return exposures + readouts + delays + cooling + dithers; }
};

struct EstimateBasis {
    // What a frame costs beyond its exposure: read-out and saving.
    double readoutSeconds = 1;
    // How fast a cooler changes the CCD's temperature, C per second (the
    // cooling is never counted longer than the step's wait).
    double coolingRate = 0.1;
    std::optional<double> temperature;   // the CCD's now, when known
};

// From step `from` on, with framesDone[i] frames of step i complete (a
// step before `from` counts only as the temperature it leaves).
PlanEstimate EstimatePlan(const Plan &plan, size_t from, const std::vector<long> &framesDone, const EstimateBasis &basis);

// "2 h 05 min", "3 min 20 s", "12 s".
std::string DescribeDuration(double seconds);
// "21:47 UTC"; with the date when it is not today's ("2026-12-14 01:15 UTC").
std::string DescribeClock(std::chrono::system_clock::time_point when);

}  // namespace host
