// The camera members every camera driver answers: their dispatch ids and
// names, and how a call's flags and arguments are checked before a driver
// acts on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dispatch_object.h"
#include "platform/raii.h"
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

// The members every camera answers the same way, passed on to a camera
// that has connected()/setConnected(), setupDialog(), frameValue()/
// setFrameValue(), startExposure(), stopExposure(), abortExposure(),
// pulseGuide(), coolerOn()/setCoolerOn(), setPoint()/setSetPoint(), and
// the exposure's and the cooler's state: state(), imageReady(),
// imageArray(), lastExposureDuration(), lastExposureStartTime(),
// ccdTemperature(), coolerPower() and isPulseGuiding().
// False when `id` is none of them: what describes the camera is the driver's.
template <typename Camera>
bool invokeCommonCameraMember(Camera &camera, DISPID id, WORD flags, const platform::Arguments &args,
                              VARIANT *result) {
    using platform::Arguments;
    using platform::DispatchObject;
    auto frame = [&](FrameValue which) {
        property(
            flags, args, [&] { DispatchObject::setResult(result, static_cast<LONG>(camera.frameValue(which))); },
            [&](const VARIANT &v) { camera.setFrameValue(which, Arguments::toLong(v)); });
    };
    switch (id) {
    case kConnected:
        property(
            flags, args, [&] { DispatchObject::setResultBool(result, camera.connected()); },
            [&](const VARIANT &v) { camera.setConnected(Arguments::toBool(v)); });
        return true;
    case kSetupDialog:
        requireMethod(flags, args, 0);
        camera.setupDialog();
        return true;
    case kBinX: frame(FrameValue::BinX); return true;
    case kBinY: frame(FrameValue::BinY); return true;
    case kStartX: frame(FrameValue::StartX); return true;
    case kStartY: frame(FrameValue::StartY); return true;
    case kNumX: frame(FrameValue::NumX); return true;
    case kNumY: frame(FrameValue::NumY); return true;
    case kStartExposure: {
        requireMethod(flags, args, 2);
        const double duration = Arguments::toDouble(args.positional(0));
        const bool light = Arguments::toBool(args.positional(1));
        camera.startExposure(duration, light);
        return true;
    }
    case kStopExposure:
        requireMethod(flags, args, 0);
        camera.stopExposure();
        return true;
    case kAbortExposure:
        requireMethod(flags, args, 0);
        camera.abortExposure();
        return true;
    case kPulseGuide: {
        requireMethod(flags, args, 2);
        const LONG direction = Arguments::toLong(args.positional(0));
        const LONG duration = Arguments::toLong(args.positional(1));
        camera.pulseGuide(direction, duration);
        return true;
    }
    case kCoolerOn:
        property(
            flags, args, [&] { DispatchObject::setResultBool(result, camera.coolerOn()); },
            [&](const VARIANT &v) { camera.setCoolerOn(Arguments::toBool(v)); });
        return true;
    case kSetCcdTemperature:
        property(
            flags, args, [&] { DispatchObject::setResult(result, camera.setPoint()); },
            [&](const VARIANT &v) { camera.setSetPoint(Arguments::toDouble(v)); });
        return true;
    default:
        break;
    }

    switch (id) {
    case kCameraState:
        requireGet(flags);
        DispatchObject::setResultShort(result, static_cast<SHORT>(camera.state()));
        return true;
    case kImageReady:
        requireGet(flags);
        DispatchObject::setResultBool(result, camera.imageReady());
        return true;
    case kImageArray: {
        requireGet(flags);
        platform::UniqueSafeArray image = camera.imageArray();
        if (result) {
            VariantClear(result);
            result->vt = VT_ARRAY | VT_I4;
            result->parray = image.release();
        }
        return true;
    }
    case kLastExposureDuration:
        requireGet(flags);
        DispatchObject::setResult(result, camera.lastExposureDuration());
        return true;
    case kLastExposureStartTime:
        requireGet(flags);
        DispatchObject::setResult(result, platform::fromUtf8(camera.lastExposureStartTime()));
        return true;
    case kCcdTemperature:
        requireGet(flags);
        DispatchObject::setResult(result, camera.ccdTemperature());
        return true;
    case kCoolerPower:
        requireGet(flags);
        DispatchObject::setResult(result, camera.coolerPower());
        return true;
    case kIsPulseGuiding:
        requireGet(flags);
        DispatchObject::setResultBool(result, camera.isPulseGuiding());
        return true;
    default:
        return false;
    }
}

}  // namespace driver
