#include "camera_object.h"

#include <cmath>

namespace simulator {
namespace {

using platform::Arguments;
using platform::DispatchError;
using platform::DispatchObject;

enum Member : DISPID {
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

const std::vector<platform::DispatchMember> kMembers = {
    {L"Connected", kConnected},
    {L"Description", kDescription},
    {L"DriverInfo", kDriverInfo},
    {L"DriverVersion", kDriverVersion},
    {L"Name", kName},
    {L"InterfaceVersion", kInterfaceVersion},
    {L"SetupDialog", kSetupDialog},
    {L"CameraXSize", kCameraXSize},
    {L"CameraYSize", kCameraYSize},
    {L"PixelSizeX", kPixelSizeX},
    {L"PixelSizeY", kPixelSizeY},
    {L"MaxBinX", kMaxBinX},
    {L"MaxBinY", kMaxBinY},
    {L"CanAsymmetricBin", kCanAsymmetricBin},
    {L"MaxADU", kMaxAdu},
    {L"ElectronsPerADU", kElectronsPerAdu},
    {L"FullWellCapacity", kFullWellCapacity},
    {L"HasShutter", kHasShutter},
    {L"CanAbortExposure", kCanAbortExposure},
    {L"CanStopExposure", kCanStopExposure},
    {L"CanSetCCDTemperature", kCanSetCcdTemperature},
    {L"CanGetCoolerPower", kCanGetCoolerPower},
    {L"CanPulseGuide", kCanPulseGuide},
    {L"BinX", kBinX},
    {L"BinY", kBinY},
    {L"StartX", kStartX},
    {L"StartY", kStartY},
    {L"NumX", kNumX},
    {L"NumY", kNumY},
    {L"CameraState", kCameraState},
    {L"StartExposure", kStartExposure},
    {L"StopExposure", kStopExposure},
    {L"AbortExposure", kAbortExposure},
    {L"ImageReady", kImageReady},
    {L"ImageArray", kImageArray},
    {L"LastExposureDuration", kLastExposureDuration},
    {L"LastExposureStartTime", kLastExposureStartTime},
    {L"ExposureMin", kExposureMin},
    {L"ExposureMax", kExposureMax},
    {L"ExposureResolution", kExposureResolution},
    {L"CCDTemperature", kCcdTemperature},
    {L"HeatSinkTemperature", kHeatSinkTemperature},
    {L"CoolerOn", kCoolerOn},
    {L"CoolerPower", kCoolerPower},
    {L"SetCCDTemperature", kSetCcdTemperature},
    {L"PulseGuide", kPulseGuide},
    {L"IsPulseGuiding", kIsPulseGuiding},
};

constexpr const wchar_t *kDriverInfoText =
    L"Vantry Simulated Camera: a cooled CCD with a shutter and a guide port, showing a synthetic star field.";
constexpr const wchar_t *kDriverVersionText = L"1.0";
constexpr const wchar_t *kNameText = L"Vantry Simulator";
constexpr SHORT kInterfaceVersionNumber = 2;

// Automation clients read properties with DISPATCH_PROPERTYGET, often
// combined with DISPATCH_METHOD; some send DISPATCH_METHOD alone.
bool isGet(WORD flags) { return (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0; }
bool isPut(WORD flags) { return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }

void requireGet(WORD flags) {
    if (!isGet(flags) || isPut(flags)) throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
}
void requireMethod(WORD flags, const Arguments &args, UINT count) {
    if (!(flags & DISPATCH_METHOD)) throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    if (args.count() != count) throw DispatchError::bare(DISP_E_BADPARAMCOUNT);
}

std::wstring widen(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// A read/write property: put stores, get returns.
template <typename Get, typename Put>
void property(WORD flags, const Arguments &args, Get get, Put put) {
    if (isPut(flags)) {
        put(args.putValue());
        return;
    }
    requireGet(flags);
    get();
}

}  // namespace

driver::Profile cameraProfile() { return driver::Profile("Camera", kCameraProgId); }

std::atomic<long> &liveObjectCount() {
    static std::atomic<long> count{0};
    return count;
}

CameraObject::CameraObject() : camera_(cameraProfile()) { ++liveObjectCount(); }

CameraObject::~CameraObject() { --liveObjectCount(); }

const std::vector<platform::DispatchMember> &CameraObject::members() const { return kMembers; }

void CameraObject::invoke(DISPID id, WORD flags, const Arguments &args, VARIANT *result) {
    auto frame = [&](FrameValue which) {
        property(
            flags, args, [&] { DispatchObject::setResult(result, static_cast<LONG>(camera_.frameValue(which))); },
            [&](const VARIANT &v) { camera_.setFrameValue(which, Arguments::toLong(v)); });
    };
    if (id < kConnected || id > kIsPulseGuiding) throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    switch (id) {
    case kConnected:
        property(
            flags, args, [&] { DispatchObject::setResultBool(result, camera_.connected()); },
            [&](const VARIANT &v) { camera_.setConnected(Arguments::toBool(v)); });
        return;
    case kDescription:
        requireGet(flags);
        DispatchObject::setResult(result, widen(kCameraDescription));
        return;
    case kDriverInfo:
        requireGet(flags);
        DispatchObject::setResult(result, std::wstring(kDriverInfoText));
        return;
    case kDriverVersion:
        requireGet(flags);
        DispatchObject::setResult(result, std::wstring(kDriverVersionText));
        return;
    case kName:
        requireGet(flags);
        DispatchObject::setResult(result, std::wstring(kNameText));
        return;
    case kInterfaceVersion:
        requireGet(flags);
        DispatchObject::setResultShort(result, kInterfaceVersionNumber);
        return;
    case kSetupDialog:
        requireMethod(flags, args, 0);
        camera_.setupDialog();
        return;
    case kBinX: frame(FrameValue::BinX); return;
    case kBinY: frame(FrameValue::BinY); return;
    case kStartX: frame(FrameValue::StartX); return;
    case kStartY: frame(FrameValue::StartY); return;
    case kNumX: frame(FrameValue::NumX); return;
    case kNumY: frame(FrameValue::NumY); return;
    case kStartExposure: {
        requireMethod(flags, args, 2);
        const double duration = Arguments::toDouble(args.positional(0));
        const bool light = Arguments::toBool(args.positional(1));
        camera_.startExposure(duration, light);
        return;
    }
    case kStopExposure:
        requireMethod(flags, args, 0);
        camera_.stopExposure();
        return;
    case kAbortExposure:
        requireMethod(flags, args, 0);
        camera_.abortExposure();
        return;
    case kPulseGuide: {
        requireMethod(flags, args, 2);
        const LONG direction = Arguments::toLong(args.positional(0));
        const LONG duration = Arguments::toLong(args.positional(1));
        camera_.pulseGuide(direction, duration);
        return;
    }
    case kCoolerOn:
        property(
            flags, args, [&] { DispatchObject::setResultBool(result, camera_.coolerOn()); },
            [&](const VARIANT &v) { camera_.setCoolerOn(Arguments::toBool(v)); });
        return;
    case kSetCcdTemperature:
        property(
            flags, args, [&] { DispatchObject::setResult(result, camera_.setPoint()); },
            [&](const VARIANT &v) { camera_.setSetPoint(Arguments::toDouble(v)); });
        return;
    default:
        break;
    }

    // Everything else is read-only.
    requireGet(flags);
    switch (id) {
    case kCameraState:
        DispatchObject::setResultShort(result, static_cast<SHORT>(camera_.state()));
        return;
    case kImageReady: DispatchObject::setResultBool(result, camera_.imageReady()); return;
    case kImageArray: {
        platform::UniqueSafeArray image = camera_.imageArray();
        if (result) {
            VariantClear(result);
            result->vt = VT_ARRAY | VT_I4;
            result->parray = image.release();
        }
        return;
    }
    case kLastExposureDuration: DispatchObject::setResult(result, camera_.lastExposureDuration()); return;
    case kLastExposureStartTime: DispatchObject::setResult(result, widen(camera_.lastExposureStartTime())); return;
    case kCcdTemperature: DispatchObject::setResult(result, camera_.ccdTemperature()); return;
    case kHeatSinkTemperature: DispatchObject::setResult(result, camera_.heatSinkTemperature()); return;
    case kCoolerPower: DispatchObject::setResult(result, camera_.coolerPower()); return;
    case kIsPulseGuiding: DispatchObject::setResultBool(result, camera_.isPulseGuiding()); return;
    default: break;
    }

    // The rest describe the camera as configured for this connection.
    const Settings s = camera_.settings();
    switch (id) {
    case kCameraXSize: DispatchObject::setResult(result, static_cast<LONG>(s.cameraXSize)); return;
    case kCameraYSize: DispatchObject::setResult(result, static_cast<LONG>(s.cameraYSize)); return;
    case kPixelSizeX:
    case kPixelSizeY: DispatchObject::setResult(result, s.pixelSize); return;
    case kMaxBinX: DispatchObject::setResultShort(result, static_cast<SHORT>(s.maxBinX)); return;
    case kMaxBinY: DispatchObject::setResultShort(result, static_cast<SHORT>(s.maxBinY)); return;
    case kCanAsymmetricBin: DispatchObject::setResultBool(result, false); return;
    case kMaxAdu: DispatchObject::setResult(result, static_cast<LONG>(s.maxAdu)); return;
    case kElectronsPerAdu: DispatchObject::setResult(result, sim::Sensor::kElectronsPerAdu); return;
    case kFullWellCapacity: DispatchObject::setResult(result, s.maxAdu * sim::Sensor::kElectronsPerAdu); return;
    case kHasShutter: DispatchObject::setResultBool(result, s.hasShutter); return;
    case kCanAbortExposure: DispatchObject::setResultBool(result, s.canAbortExposure); return;
    case kCanStopExposure: DispatchObject::setResultBool(result, s.canStopExposure); return;
    case kCanSetCcdTemperature: DispatchObject::setResultBool(result, s.hasCooler); return;
    case kCanGetCoolerPower: DispatchObject::setResultBool(result, s.canGetCoolerPower); return;
    case kCanPulseGuide: DispatchObject::setResultBool(result, s.canPulseGuide); return;
    case kExposureMin: DispatchObject::setResult(result, 0.0); return;
    case kExposureMax: DispatchObject::setResult(result, SimulatedCamera::kMaxExposureSeconds); return;
    case kExposureResolution: DispatchObject::setResult(result, 0.001); return;
    default: throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    }
}

}  // namespace simulator
