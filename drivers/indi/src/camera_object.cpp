#include "camera_object.h"

#include "indiapi.h"
#include "text.h"

namespace indi_bridge {
namespace {

using platform::Arguments;
using platform::DispatchError;
using platform::DispatchObject;

enum Member : DISPID {
    kConnected = 1,
    kDescriptionMember,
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
    {L"Description", kDescriptionMember},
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
    {L"CCDTemperature", kCcdTemperature},
    {L"HeatSinkTemperature", kHeatSinkTemperature},
    {L"CoolerOn", kCoolerOn},
    {L"CoolerPower", kCoolerPower},
    {L"SetCCDTemperature", kSetCcdTemperature},
    {L"PulseGuide", kPulseGuide},
    {L"IsPulseGuiding", kIsPulseGuiding},
};

constexpr const wchar_t *kDriverVersionText = L"1.0";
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

std::wstring driverInfo() {
    return L"Vantry INDI bridge: operates an INDI CCD device through an INDI server (built with libindi " +
           std::to_wstring(INDI_VERSION_MAJOR) + L"." + std::to_wstring(INDI_VERSION_MINOR) + L"." +
           std::to_wstring(INDI_VERSION_RELEASE) + L").";
}

}  // namespace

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
    case kDescriptionMember: DispatchObject::setResult(result, widen(kDescription)); return;
    case kDriverInfo: DispatchObject::setResult(result, driverInfo()); return;
    case kDriverVersion: DispatchObject::setResult(result, std::wstring(kDriverVersionText)); return;
    case kName: DispatchObject::setResult(result, widen(camera_.name())); return;
    case kInterfaceVersion: DispatchObject::setResultShort(result, kInterfaceVersionNumber); return;
    case kCameraXSize: DispatchObject::setResult(result, static_cast<LONG>(camera_.cameraXSize())); return;
    case kCameraYSize: DispatchObject::setResult(result, static_cast<LONG>(camera_.cameraYSize())); return;
    case kPixelSizeX: DispatchObject::setResult(result, camera_.pixelSizeX()); return;
    case kPixelSizeY: DispatchObject::setResult(result, camera_.pixelSizeY()); return;
    case kMaxBinX: DispatchObject::setResultShort(result, camera_.maxBinX()); return;
    case kMaxBinY: DispatchObject::setResultShort(result, camera_.maxBinY()); return;
    case kCanAsymmetricBin: DispatchObject::setResultBool(result, false); return;
    case kMaxAdu: DispatchObject::setResult(result, static_cast<LONG>(camera_.maxAdu())); return;
    case kElectronsPerAdu:
    case kFullWellCapacity:
        throw DispatchError(L"INDI cameras do not report their gain in electrons or their full-well capacity, so "
                            L"this value is not available.");
    case kHasShutter: DispatchObject::setResultBool(result, camera_.hasShutter()); return;
    case kCanAbortExposure: DispatchObject::setResultBool(result, camera_.canAbortExposure()); return;
    case kCanStopExposure: DispatchObject::setResultBool(result, camera_.canStopExposure()); return;
    case kCanSetCcdTemperature: DispatchObject::setResultBool(result, camera_.canSetCcdTemperature()); return;
    case kCanGetCoolerPower: DispatchObject::setResultBool(result, camera_.canGetCoolerPower()); return;
    case kCanPulseGuide: DispatchObject::setResultBool(result, camera_.canPulseGuide()); return;
    case kCameraState: DispatchObject::setResultShort(result, static_cast<SHORT>(camera_.state())); return;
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
    case kExposureMin: DispatchObject::setResult(result, camera_.exposureMin()); return;
    case kExposureMax: DispatchObject::setResult(result, camera_.exposureMax()); return;
    case kCcdTemperature: DispatchObject::setResult(result, camera_.ccdTemperature()); return;
    case kHeatSinkTemperature:
        throw DispatchError(L"INDI cameras do not report a heat sink temperature, so this value is not available.");
    case kCoolerPower: DispatchObject::setResult(result, camera_.coolerPower()); return;
    case kIsPulseGuiding: DispatchObject::setResultBool(result, camera_.isPulseGuiding()); return;
    default: throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    }
}

}  // namespace indi_bridge
