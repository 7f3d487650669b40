// Flats by level: a flat step that gives a mean level instead of a time
// has its time found by short test exposures (never saved), and each of
// its flats' time corrected from the flat before, so that a panel or sky
// that changes still gives flats of the same level.
#pragma once

#include <functional>
#include <optional>

#include "plan_file.h"

namespace host {

// The level aimed at, in ADU: the step's level, or that fraction of the
// camera's largest value (maxAdu) when the level is at most 1.
double TargetLevel(const PlanStep &step, long maxAdu);

// Whether a flat's mean is within the step's tolerance of the target.
bool WithinTolerance(double mean, double target, double tolerance);

struct ExposureLimits {
    double shortest = 0.001;   // seconds
    double longest = 3600;
};

// Takes a test exposure of that many seconds and answers its mean.
using TestExposure = std::function<double(double seconds)>;

// The exposure time that gives the target mean, found from `first` with at
// most kLevelTests test exposures, each at most ten times longer than the
// one before. Throws HostError when the light cannot reach the target
// within the limits (too faint for the longest time, too bright at the
// shortest, not growing with the time) or the level does not settle;
// `saturation` is the camera's largest value.
inline constexpr int kLevelTests = 10;
double FindLevelTime(double first, double target, double tolerance, double saturation, const ExposureLimits &limits,
                     const TestExposure &expose);

// The next flat's time from the last flat's time and mean: the time scaled
// by how far its mean was from the target (less the bias, when known),
// within the limits.
double NextLevelTime(double seconds, double mean, double target, double bias, const ExposureLimits &limits);

}  // namespace host
