// The simulated sensor: a cooled CCD with a fixed gain, bias and read noise,
// dark current that doubles every few degrees, and a sprinkling of hot
// pixels that stay where they are whatever the telescope does.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class Sensor {
public:
    static constexpr double kElectronsPerAdu = 0.4;
    static constexpr double kBiasAdu = 1000.0;
    static constexpr double kReadNoiseElectrons = 6.0;
    // Dark current of an ordinary pixel at the reference temperature.
    static constexpr double kDarkAduPerSecond = 2.5;
    static constexpr double kDarkReferenceCelsius = 20.0;
    static constexpr double kDarkDoublingCelsius = 6.0;
    // Read-out speed of the simulated electronics, and the longest read-out
    // that a huge chip is allowed to claim.
    static constexpr double kReadoutPixelsPerSecond = 15.0e6;
    static constexpr double kReadoutOverheadSeconds = 0.01;
    static constexpr double kMaxReadoutSeconds = 0.8;

    struct HotPixel {
        int x, y;             // unbinned chip pixel
        float aduPerSecond;   // at the reference temperature
    };

    Sensor(int width, int height, int32_t maxAdu);

    int width() const { return width_; }
    int height() const { return height_; }
    int32_t maxAdu() const { return maxAdu_; }
    double fullWellElectrons() const { return maxAdu_ * kElectronsPerAdu; }
    double readNoiseAdu() const { return kReadNoiseElectrons / kElectronsPerAdu; }
    // Dark current of an ordinary pixel, ADU per second, at a chip temperature.
    static double darkAduPerSecond(double celsius);
    // How much faster than at the reference temperature charge leaks in.
    static double darkFactor(double celsius);
    // Seconds the electronics take to read this many (binned) pixels.
    static double readoutSeconds(long long pixels);

    // Fixed for a given chip size, so that darks taken today calibrate
    // lights taken tomorrow.
    const std::vector<HotPixel> &hotPixels() const { return hotPixels_; }

private:
    int width_;
    int height_;
    int32_t maxAdu_;
    std::vector<HotPixel> hotPixels_;
};

}  // namespace sim
