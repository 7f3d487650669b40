// Synthesises one read-out frame: bias, sky with a gentle gradient, stars,
// dark current, hot pixels, shot and read noise, clipped to the converter's
// range. With the light panel over the telescope the chip sees instead an
// evenly lit field, dimmed towards the corners by the optics' vignetting. Binning is done "on chip": charge of bin x bin pixels is summed and
// read once, so a binned pixel carries the bias and read noise once.
#pragma once

#include <atomic>
#include <cstdint>

#include "sensor.h"
#include "star_field.h"

namespace sim {

// The light panel's brightness at the centre of the field, and how much of
// it the optics lose at the chip's corners.
inline constexpr double kPanelAduPerSecond = 2000.0;
inline constexpr double kVignettingAtCorner = 0.3;

// The share of the panel's light that reaches unbinned chip position (x, y):
// 1 at the centre, falling with the square of the distance to
// 1 - kVignettingAtCorner at the corners.
double vignetting(double x, double y, int chipWidth, int chipHeight);

struct FrameRequest {
    // Sub-frame in binned pixels.
    int binX = 1, binY = 1;
    int startX = 0, startY = 0;
    int numX = 0, numY = 0;
    double duration = 0.0;   // seconds the charge collected
    bool light = true;       // false: the shutter stayed closed
    bool lightPanel = false;   // a flat panel covers the telescope: no sky, no stars
    double temperature = 20.0;   // chip temperature, Celsius
    // Where guiding has moved the sky on the chip, unbinned pixels.
    double offsetX = 0.0, offsetY = 0.0;
    // Differs from frame to frame so that noise does.
    uint64_t noiseSeed = 0;
};

// Writes numX * numY values to out, element (x, y) at y * numX + x. Returns
// false, leaving out partly written, when cancel becomes true meanwhile.
// Large frames are shared out over the machine's cores.
bool renderFrame(const Sensor &sensor, const StarField &field, const FrameRequest &request, int32_t *out,
                 const std::atomic<bool> *cancel = nullptr);

}  // namespace sim
