#include "flat_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "results.h"

namespace host {

namespace {

std::string Adu(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ADU", value);
    return text;
}

std::string Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

// Near the camera's largest value the mean no longer grows with the time.
constexpr double kSaturatedFraction = 0.95;

}  // namespace

double TargetLevel(const PlanStep &step, long maxAdu) {
    const double level = step.level.value_or(0);
    return level <= 1 ? level * static_cast<double>(maxAdu) : level;
}

bool WithinTolerance(double mean, double target, double tolerance) {
    return std::fabs(mean - target) <= tolerance * target;
}

double NextLevelTime(double seconds, double mean, double target, double bias, const ExposureLimits &limits) {
    const double signal = mean - bias;
    if (signal <= 0) return std::min(seconds * 4, limits.longest);
    return std::clamp(seconds * (target - bias) / signal, limits.shortest, limits.longest);
}

double FindLevelTime(double first, double target, double tolerance, double saturation, const ExposureLimits &limits,
                     const TestExposure &expose) {
    const std::string aim = "the flats' level " + Adu(target);
    double seconds = std::clamp(first, limits.shortest, limits.longest);
    // Two unsaturated measures give the line mean = bias + rate * time;
    // with one, the mean is taken as growing in proportion to the time.
    std::optional<std::pair<double, double>> previous;
    for (int test = 0; test < kLevelTests; ++test) {
        const double mean = expose(seconds);
        if (WithinTolerance(mean, target, tolerance)) return seconds;
        const bool saturated = mean >= kSaturatedFraction * saturation;
        if (saturated) {
            if (seconds <= limits.shortest)
                throw HostError("the light is too bright for " + aim + ": " + Adu(mean) + " at the shortest exposure, " +
                                 Seconds(limits.shortest));
            seconds = std::max(seconds / 8, limits.shortest);
            continue;
        }
        double bias = 0;
        if (previous && previous->first != seconds) {
            const double rate = (mean - previous->second) / (seconds - previous->first);
            // No light at all (a panel off, a covered telescope).
            if (rate <= 0)
                throw HostError("the light cannot reach " + aim + ": it does not grow with the exposure (" +
                                Adu(previous->second) + " in " + Seconds(previous->first) + ", " + Adu(mean) +
                                " in " + Seconds(seconds) + ")");
            bias = std::clamp(mean - rate * seconds, 0.0, mean);
        }
        // Taken as growing from 0 (the bias unknown), the mean predicts too
        // short a time: beyond the longest exposure, the target is surely.
        const double wanted = mean > bias ? seconds * (target - bias) / (mean - bias) : seconds * 4;
        if (mean < target && wanted > limits.longest)
            throw HostError("the light cannot reach " + aim + ": " + Adu(mean) + " in " + Seconds(seconds) +
                            ", so it would take about " + Seconds(wanted) + ", longer than the longest exposure, " +
                            Seconds(limits.longest));
        if (mean > target && seconds <= limits.shortest)
            throw HostError("the light is too bright for " + aim + ": " + Adu(mean) + " at the shortest exposure, " +
                            Seconds(limits.shortest));
        // Ten times longer at most from one test to the next: a light barely
        // seen is measured again before a long test exposure is spent on it.
        const double next = std::clamp(std::min(wanted, seconds * 10), limits.shortest, limits.longest);
        previous = {seconds, mean};
        seconds = next;
    }
    throw HostError(aim + " was not reached within " + std::to_string(kLevelTests) +
                     " test exposures: is the light steady?");
}

}  // namespace host
