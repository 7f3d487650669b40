/*
 * Adds up how long the rest of a plan will take, split into exposures, read-outs, delays, cooling
 * and dithers, and turns durations and clock times into short text. EstimatePlan walks every step
 * so that steps before `from` still set the temperature the next cooling starts from, but only
 * steps from `from` on add time.
 */
#include "plan_estimate.h"

#include "dither.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "cooling.h"

namespace host {

namespace {

// A flat step by level finds its time with test exposures first.
constexpr int kLevelTestExposures = 3;

// A step without a time counts 0 s for a bias and 1 s for any other frame type.
double ExposureSeconds(const PlanStep &step) { return step.seconds.value_or(step.type == "bias" ? 0.0 : 1.0); }

}  // namespace

PlanEstimate EstimatePlan(const Plan &plan, size_t from, const std::vector<long> &framesDone, const EstimateBasis &basis) {
    PlanEstimate estimate;
    std::optional<double> temperature = basis.temperature;
    // Cooling time is the temperature change divided by basis.coolingRate, capped by the step's
    // wait: from -10 to 20 C at 0.1 C/s gives 300 s, or 120 s with wait = 120. With no known
    // temperature, the first change counts as 0.
    auto regulate = [&](const PlanStep &step, double defaultWait, bool counted) {
        if (!step.setPoint) return;
        const double wait = step.wait.value_or(defaultWait);
        if (counted) {
            const double change = temperature ? std::fabs(*temperature - *step.setPoint) : 0.0;
            estimate.cooling += std::min(wait, change / basis.coolingRate);
        }
        temperature = step.setPoint;
    };
    for (size_t index = 0; index < plan.steps.size(); ++index) {
        const PlanStep &step = plan.steps[index];
        const bool counted = index >= from;
        switch (step.kind) {
        case PlanStep::Kind::Cool: regulate(step, kDefaultCoolWait, counted); break;
        // A warm step has a default wait of 0, so without a wait it adds no cooling time.
        case PlanStep::Kind::Warm: regulate(step, 0, counted); break;
        case PlanStep::Kind::Frames: {
            if (!counted) break;
            // Steps beyond the end of framesDone count as not started. Example: count 20, done 5,
            // time 120 s and read-out 1 s give 1800 s of exposures and 15 s of read-outs.
            const long done = index < framesDone.size() ? framesDone[index] : 0;
            const long left = std::max(0L, step.count - done);
            if (left == 0) break;
            const double seconds = ExposureSeconds(step);
            estimate.exposures += static_cast<double>(left) * seconds;
            estimate.readouts += static_cast<double>(left) * basis.readoutSeconds;
            // The three test exposures are added only while no frame of the step is done.
            if (step.level && done == 0)
                estimate.readouts += kLevelTestExposures * (seconds + basis.readoutSeconds);
            // Delays fall between frames, so 15 frames left give 14 delays.
            estimate.delays += static_cast<double>(left - 1) * step.delay;
            // The loop starts at done + 2, so the first frame still to take gets no dither
            // counted. Each dither costs its largest pulse in seconds plus the settle time.
            for (long frame = done + 2; frame <= step.count; ++frame)
                if (DitherBefore(step, frame))
                    estimate.dithers += static_cast<double>(step.dither) / 1000.0 + step.settle;
            break;
        }
        }
    }
    return estimate;
}

std::string DescribeDuration(double seconds) {
    // Rounds to whole seconds, and a negative value becomes 0: 7499.6 s becomes 7500, shown as 2 h
    // 05 min.
    const long whole = std::lround(std::max(0.0, seconds));
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld h %02ld min", whole / 3600, whole % 3600 / 60);
    else if (whole >= 60)
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld s", whole);
    return text;
}

std::string DescribeClock(std::chrono::system_clock::time_point when) {
    const std::time_t then = std::chrono::system_clock::to_time_t(when);
    const std::time_t now = std::time(nullptr);
    std::tm at{}, today{};
    gmtime_r(&then, &at);
    gmtime_r(&now, &today);
    char text[40];
    // Both times are taken in UTC, so today means the current UTC day.
    if (at.tm_yday == today.tm_yday && at.tm_year == today.tm_year)
        std::strftime(text, sizeof text, "%H:%M UTC", &at);
    else
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &at);
    return text;
}

}  // namespace host
