/*
 * Converts the client's binned sub-frame into the unbinned CCD_BINNING and CCD_FRAME values an
 * INDI CCD takes, and reads counts a server sends as doubles into a checked int32 range. fullFrame
 * gives the starting frame. toDeviceFrame checks it: each binning against the chip's limit, then
 * equal binning on both axes, then each axis inside the binned chip. Only then does it scale to
 * unbinned pixels. Every failed check throws DispatchError with text naming the offending value
 * and the bound it broke.
 */
#include "frame_geometry.h"

#include <string>

#include "platform/dispatch_object.h"

namespace indi_bridge {

using platform::DispatchError;

std::optional<int32_t> countFrom(double value, int32_t low, int32_t high) {
    // Written so that NaN fails the test too.
    if (!(value >= low && value <= high)) return std::nullopt;
    // The range test before this keeps the cast defined. The cast drops the fraction toward zero,
    // so 12.9 checked against [0, 20] gives 12.
    return static_cast<int32_t>(value);
}

// Binning stays 1 and the start stays 0, so a 4096 x 3072 chip gives NumX 4096 and NumY 3072 at
// (0, 0).
SubFrame fullFrame(const Chip &chip) {
    SubFrame frame;
    frame.numX = chip.width;
    frame.numY = chip.height;
    return frame;
}

// The axis picks the X or Y limit. With maxBinX 4, values 1 to 4 return quietly, while 0 or 5
// throw.
void checkBinning(bool xAxis, int32_t value, const Chip &chip) {
    const int32_t maxBin = xAxis ? chip.maxBinX : chip.maxBinY;
    if (value >= 1 && value <= maxBin) return;
    const std::wstring axis = xAxis ? L"X" : L"Y";
    throw DispatchError(L"Bin" + axis + L" must be between 1 and MaxBin" + axis + L" (" + std::to_wstring(maxBin) +
                        L"); " + std::to_wstring(value) + L" was given.");
}

DeviceFrame toDeviceFrame(const SubFrame &frame, const Chip &chip) {
    checkBinning(true, frame.binX, chip);
    checkBinning(false, frame.binY, chip);
    // Each axis is checked on its own first, so a binning out of range is reported before a
    // mismatch between the two.
    if (frame.binX != frame.binY)
        throw DispatchError(L"This camera bins both axes alike (CanAsymmetricBin is false): set BinX and BinY to "
                            L"the same value; they are " + std::to_wstring(frame.binX) + L" and " +
                            std::to_wstring(frame.binY) + L".");
    const int32_t bin[2] = {frame.binX, frame.binY};
    const int32_t start[2] = {frame.startX, frame.startY};
    const int32_t num[2] = {frame.numX, frame.numY};
    const int32_t size[2] = {chip.width, chip.height};
    for (int axis = 0; axis < 2; ++axis) {
        const std::wstring a = axis == 0 ? L"X" : L"Y";
        // Integer division drops a partial binned pixel: a 1001-pixel side at bin 2 holds 500
        // binned pixels.
        const int64_t binnedChip = size[axis] / bin[axis];
        if (num[axis] < 1)
            throw DispatchError(L"Num" + a + L" must be at least 1; it is " + std::to_wstring(num[axis]) + L".");
        if (start[axis] < 0)
            throw DispatchError(L"Start" + a + L" must not be negative; it is " + std::to_wstring(start[axis]) + L".");
        // The sum is taken in 64 bits so a large start plus count cannot wrap before the
        // comparison. Start 400 plus Num 150 against 500 binned pixels throws.
        if (static_cast<int64_t>(start[axis]) + num[axis] > binnedChip)
            throw DispatchError(L"The sub-frame does not fit on the chip: Start" + a + L" + Num" + a + L" (" +
                                std::to_wstring(start[axis]) + L" + " + std::to_wstring(num[axis]) +
                                L") must be at most Camera" + a + L"Size / Bin" + a + L" (" +
                                std::to_wstring(binnedChip) + L"). Set the sub-frame after the binning.");
    }
    // Within the chip, so the products fit in 32 bits.
    DeviceFrame device;
    device.binX = frame.binX;
    device.binY = frame.binY;
    // Scales back to unbinned pixels: StartX 100 and NumX 200 at bin 2 become X 200 and WIDTH 400.
    device.x = frame.startX * frame.binX;
    device.y = frame.startY * frame.binY;
    device.width = frame.numX * frame.binX;
    device.height = frame.numY * frame.binY;
    return device;
}

}  // namespace indi_bridge
