#include "sensor.h"

#include <algorithm>
#include <cmath>

#include "random.h"

namespace sim {
namespace {
constexpr uint64_t kHotPixelSeed = 0x486F745069786C73ull;
// One hot pixel in this many is typical of an amateur CCD.
constexpr long long kPixelsPerHotPixel = 20000;
}  // namespace

Sensor::Sensor(int width, int height, int32_t maxAdu) : width_(width), height_(height), maxAdu_(maxAdu) {
    long long pixels = static_cast<long long>(width) * height;
    long long count = std::max<long long>(3, pixels / kPixelsPerHotPixel);
    Random random(mixSeed(kHotPixelSeed, (static_cast<uint64_t>(width) << 32) | static_cast<uint32_t>(height)));
    hotPixels_.reserve(static_cast<size_t>(count));
    for (long long i = 0; i < count; ++i) {
        HotPixel hot;
        hot.x = static_cast<int>(random.uniform() * width);
        hot.y = static_cast<int>(random.uniform() * height);
        // Mostly warm, a few that fill up within a minute at room temperature.
        hot.aduPerSecond = static_cast<float>(30.0 * std::pow(50.0, random.uniform()));
        hotPixels_.push_back(hot);
    }
}

double Sensor::darkFactor(double celsius) {
    return std::exp2((celsius - kDarkReferenceCelsius) / kDarkDoublingCelsius);
}

double Sensor::darkAduPerSecond(double celsius) { return kDarkAduPerSecond * darkFactor(celsius); }

double Sensor::readoutSeconds(long long pixels) {
    return std::min(kMaxReadoutSeconds, kReadoutOverheadSeconds + static_cast<double>(pixels) / kReadoutPixelsPerSecond);
}

}  // namespace sim
