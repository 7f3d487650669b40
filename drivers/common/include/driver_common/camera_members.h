// The camera members every camera driver answers: their dispatch ids and
// names, and how a call's flags and arguments are checked before a driver
// acts on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dispatch_object.h"
#include "platform/strings.h"

namespace driver {

enum CameraMember : DISPID {
    kConnected = 1,
    kDescription,
    kDriverInfo,
    kDriverVersion,
    kName,
    kInterfaceVersion,
    kSetupDialog,
    kCameraXSize,
    kCameraYSize,
    kPixelSizeX,
    kPixelSizeY,
    kMaxBinX,
    kMaxBinY,
    kCanAsymmetricBin,
    kMaxAdu,
    kElectronsPerAdu,
    kFullWellCapacity,
    kHasShutter,
    kCanAbortExposure,
    kCanStopExposure,
    kCanSetCcdTemperature,
    kCanGetCoolerPower,
    kCanPulseGuide,
    kBinX,
    kBinY,
    kStartX,
    kStartY,
    kNumX,
    kNumY,
    kCameraState,
    kStartExposure,
    kStopExposure,
    kAbortExposure,
    kImageReady,
    kImageArray,
    kLastExposureDuration,
    kLastExposureStartTime,
    kExposureMin,
    kExposureMax,
    kExposureResolution,
    kCcdTemperature,
    kHeatSinkTemperature,
    kCoolerOn,
    kCoolerPower,
    kSetCcdTemperature,
    kPulseGuide,
    kIsPulseGuiding,
};
inline constexpr DISPID kFirstCameraMember = kConnected;
inline constexpr DISPID kLastCameraMember = kIsPulseGuiding;

// CameraState values.
enum class CameraStatus : int16_t { Idle = 0, Waiting = 1, Exposing = 2, Reading = 3, Download = 4, Error = 5 };

// The sub-frame members, in binned pixels.
enum class FrameValue { BinX, BinY, StartX, StartY, NumX, NumY };

// LastExposureStartTime's text: "YYYY-MM-DDTHH:MM:SS", in UTC.
std::string utcTimestamp(std::chrono::system_clock::time_point when);

// Refuses a guide pulse that no camera takes: a direction other than 0 to 3
// (north, south, east, west), or a duration outside 0 to longestMs.
void checkGuidePulse(int32_t direction, int32_t milliseconds, double longestMs);

// The names clients look the members up by, as the camera interface spells them.
const std::vector<platform::DispatchMember> &cameraMembers();

// Automation clients read properties with DISPATCH_PROPERTYGET, often
// combined with DISPATCH_METHOD; some send DISPATCH_METHOD alone.
inline bool isGet(WORD flags) { return (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0; }
inline bool isPut(WORD flags) { return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }

// Throw the error a client gets for a call of the wrong kind or arity.
inline void requireGet(WORD flags) {
    if (!isGet(flags) || isPut(flags)) throw platform::DispatchError::bare(DISP_E_MEMBERNOTFOUND);
}
inline void requireMethod(WORD flags, const platform::Arguments &args, UINT count) {
    if (!(flags & DISPATCH_METHOD)) throw platform::DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    if (args.count() != count) throw platform::DispatchError::bare(DISP_E_BADPARAMCOUNT);
}

// A read/write property: put stores, get returns.
template <typename Get, typename Put>
void property(WORD flags, const platform::Arguments &args, Get get, Put put) {
    if (isPut(flags)) {
        put(args.putValue());
        return;
    }
    requireGet(flags);
    get();
}

}  // namespace driver
