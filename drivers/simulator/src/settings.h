// The simulated camera's own settings, kept in its driver profile key. The
// defaults describe a camera that exercises a client well: a chip whose
// width is not a multiple of four, a cooler, a shutter, guiding, and every
// optional capability switched on.
#pragma once

#include <cstdint>

#include "driver_common/profile.h"

namespace simulator {

struct Settings {
    int32_t cameraXSize = 1391;
    int32_t cameraYSize = 1039;
    double pixelSize = 6.45;   // micrometres, square pixels
    int32_t maxBinX = 4;
    int32_t maxBinY = 4;
    int32_t maxAdu = 65535;
    bool hasShutter = true;
    bool canAbortExposure = true;
    bool canStopExposure = true;
    bool hasCooler = true;   // CanSetCCDTemperature
    bool canGetCoolerPower = true;
    bool canPulseGuide = true;
    int32_t connectDelayMs = 0;
    double ambientTemperature = 20.0;
    double guideRate = 0.5;     // pixels per second on each axis while a pulse lasts
    double coolingRate = 1.0;   // fastest temperature change, degrees per second

    bool operator==(const Settings &) const = default;
};

// Reads every setting, falling back to the default for one that is missing
// or unreadable and clamping one that is out of range.
Settings loadSettings(const driver::Profile &profile);
// ERROR_SUCCESS, or the first registry error.
LSTATUS storeSettings(const driver::Profile &profile, const Settings &settings);

// Asks for each setting in turn through the platform's prompts, starting
// from `current`. Returns false, changing nothing, when the user cancels.
bool editSettings(Settings &current);

}  // namespace simulator
