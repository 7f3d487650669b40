// The simulated camera's own settings, kept in its driver profile key. The
// defaults describe a camera that exercises a client well: a chip whose
// width is not a multiple of four, a cooler, a shutter, guiding, and every
// optional capability switched on.
#pragma once

#include <cstdint>
#include <optional>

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
    // A light panel covers the telescope: light frames are flats.
    bool lightPanel = false;

    bool operator==(const Settings &) const = default;
};

// Reads every setting, falling back to the default for one that is missing
// or unreadable and clamping one that is out of range.
Settings loadSettings(const driver::Profile &profile);
// ERROR_SUCCESS, or the first registry error.
LSTATUS storeSettings(const driver::Profile &profile, const Settings &settings);

// The cooler and the chip's temperature as they were at one moment, kept in
// the profile so that the next process finds the camera as this one left
// it: "CoolerOn", "SetPoint", "ChipTemperature", and "CoolerStateTime" (UTC,
// seconds since 1970).
struct CoolerState {
    bool on = false;
    double setPoint = 0.0;
    double temperature = 0.0;
    double utcSeconds = 0.0;
};

// Nothing when no state was stored or part of it is unreadable.
std::optional<CoolerState> loadCoolerState(const driver::Profile &profile);
// ERROR_SUCCESS, or the first registry error.
LSTATUS storeCoolerState(const driver::Profile &profile, const CoolerState &state);

// Asks for each setting in turn through the platform's prompts, starting
// from `current`. Returns false, changing nothing, when the user cancels.
bool editSettings(Settings &current);

}  // namespace simulator
