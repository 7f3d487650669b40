#include "dither.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "interrupt.h"
#include "results.h"

namespace host {

bool DitherBefore(const PlanStep &step, long frame) {
    return step.dither > 0 && frame > 1 && (frame - 1) % step.ditherEvery == 0;
}

std::pair<int, int> RandomDither(long largest, std::mt19937 &random) {
    std::uniform_real_distribution<double> angle(0, 2 * std::numbers::pi);
    // At least a tenth of the largest: a pulse that rounds to nothing moves
    // nothing.
    std::uniform_real_distribution<double> length(static_cast<double>(largest) / 10, static_cast<double>(largest));
    const double a = angle(random), l = length(random);
    return {static_cast<int>(std::lround(l * std::cos(a))), static_cast<int>(std::lround(l * std::sin(a)))};
}

void SendDither(PluginCamera &camera, std::pair<int, int> offset) {
    const auto [east, north] = offset;
    CheckResult(camera.CCActivateRelays(std::max(east, 0), std::max(-east, 0), std::max(north, 0),
                                        std::max(-north, 0), 0, 0, 0),
                "CCActivateRelays");
    // The pulses run on in the camera: the image moves until they end.
    WaitForInterrupt(std::chrono::milliseconds(std::max(std::abs(east), std::abs(north))));
}

}  // namespace host
