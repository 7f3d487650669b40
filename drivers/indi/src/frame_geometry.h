// The read-out region as a camera client gives it (binning, and a sub-frame
// in binned pixels) and as an INDI CCD takes it (CCD_BINNING, and CCD_FRAME
// in unbinned pixels), with the checks a camera makes before exposing.
#pragma once

#include <cstdint>
#include <optional>

namespace indi_bridge {

struct Chip {
    int32_t width = 0, height = 0;   // unbinned pixels (CCD_INFO)
    int32_t maxBinX = 1, maxBinY = 1;   // the upper limits of CCD_BINNING
};

// What the client has set: BinX/BinY, and StartX/StartY/NumX/NumY in
// binned pixels.
struct SubFrame {
    int32_t binX = 1, binY = 1;
    int32_t startX = 0, startY = 0;
    int32_t numX = 0, numY = 0;
    bool operator==(const SubFrame &) const = default;
};

// What the device is sent: CCD_BINNING and CCD_FRAME (X, Y, WIDTH, HEIGHT
// in unbinned pixels).
struct DeviceFrame {
    int32_t binX = 1, binY = 1;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const DeviceFrame &) const = default;
};

// A count a server sends as a number (a chip size, a binning limit, bits
// per pixel): the whole part of value when it lies in [low, high], nothing
// for NaN, an infinity or a value outside, which a server may send and a
// cast would turn into undefined behaviour.
std::optional<int32_t> countFrom(double value, int32_t low, int32_t high);

// The whole chip, unbinned.
SubFrame fullFrame(const Chip &chip);

// Throws platform::DispatchError when a binning is outside 1..maxBin.
void checkBinning(bool xAxis, int32_t value, const Chip &chip);

// Checks the sub-frame against the chip (both axes binned alike, inside the
// binned chip) and converts it; throws platform::DispatchError saying which
// value is wrong and what it must be.
DeviceFrame toDeviceFrame(const SubFrame &frame, const Chip &chip);

}  // namespace indi_bridge
