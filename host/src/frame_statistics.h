// What a frame's pixels say of it, for deciding whether it is worth
// keeping: its median, mean, standard deviation and how many pixels reached
// the camera's maximum. Measured from the pixels as they are handed to be
// written, so that the figures are those of the file.
#pragma once

#include <cstdint>

#include "fits_writer.h"

namespace host {

struct FrameStatistics {
    double median = 0;
    double mean = 0;
    double deviation = 0;   // standard deviation of the population
    long saturated = 0;     // pixels at or above the saturation level
};

// The frame's statistics (the row padding left out). A pixel counts as
// saturated at `saturation` or above (the camera's maximum ADU).
FrameStatistics MeasureFrame(const FrameView &frame, uint32_t saturation);

}  // namespace host
