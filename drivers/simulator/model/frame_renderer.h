// Synthesises one read-out frame: bias, sky with a gentle gradient, stars,
// dark current, hot pixels, shot and read noise, clipped to the converter's
// range. Binning is done "on chip": charge of bin x bin pixels is summed and
// read once, so a binned pixel carries the bias and read noise once.
#pragma once

#include <atomic>
#include <cstdint>

#include "sensor.h"
#include "star_field.h"

namespace sim {

struct FrameRequest {
    // Sub-frame in binned pixels.
    int binX = 1, binY = 1;
    int startX = 0, startY = 0;
    int numX = 0, numY = 0;
    double duration = 0.0;   // seconds the charge collected
    bool light = true;       // false: the shutter stayed closed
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
