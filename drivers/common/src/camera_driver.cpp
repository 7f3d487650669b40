#include "driver_common/camera_driver.h"

#include "platform/strings.h"

namespace driver {
namespace {

using platform::Arguments;
using platform::DispatchError;
using platform::DispatchObject;

constexpr const wchar_t *kDriverVersionText = L"1.0";
constexpr SHORT kInterfaceVersionNumber = 2;

// The camera interface's error codes, so that a client (the Alpaca server)
// can tell these refusals from other failures; the texts stay as they were.
constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80040400);
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x80040407);

}  // namespace

void throwNotConnected() {
    throw DispatchError(L"The camera is not connected: set Connected to true first.", kNotConnected);
}

CameraDriver::CameraDriver(DriverIdentity identity, Unreported unreported)
    : identity_(std::move(identity)), unreported_(std::move(unreported)) {}

std::wstring CameraDriver::name() { return identity_.name; }

void CameraDriver::checkReported(CameraMember) {}

CameraDriver::~CameraDriver() = default;

double CameraDriver::heatSinkTemperature() {
    throw DispatchError(L"This camera does not report a heat sink temperature.", kNotImplemented);
}

void CameraDriver::recordExposureStart(double seconds, std::chrono::system_clock::time_point start) {
    std::lock_guard lock(lastExposureMutex_);
    lastDuration_ = seconds;
    lastStartTime_ = utcTimestamp(start);
}

void CameraDriver::recordExposureDuration(double seconds) {
    std::lock_guard lock(lastExposureMutex_);
    lastDuration_ = seconds;
}

void CameraDriver::forgetLastExposure() {
    std::lock_guard lock(lastExposureMutex_);
    lastDuration_.reset();
    lastStartTime_.clear();
}

double CameraDriver::lastExposureDuration() {
    if (!connected()) throwNotConnected();
    std::lock_guard lock(lastExposureMutex_);
    if (!lastDuration_) throw DispatchError(L"No exposure has been taken yet: call StartExposure first.");
    return *lastDuration_;
}

std::string CameraDriver::lastExposureStartTime() {
    if (!connected()) throwNotConnected();
    std::lock_guard lock(lastExposureMutex_);
    if (lastStartTime_.empty()) throw DispatchError(L"No exposure has been taken yet: call StartExposure first.");
    return lastStartTime_;
}

const std::vector<platform::DispatchMember> &CameraDriver::members() const { return cameraMembers(); }

void CameraDriver::invoke(DISPID id, WORD flags, const Arguments &args, VARIANT *result) {
    if (id < kFirstCameraMember || id > kLastCameraMember) throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    if (invokeCommand(id, flags, args, result)) return;

    // Everything else is read-only.
    requireGet(flags);
    const auto unreported = unreported_.find(static_cast<CameraMember>(id));
    if (unreported != unreported_.end()) throw DispatchError(unreported->second, kNotImplemented);
    checkReported(static_cast<CameraMember>(id));
    if (invokeState(id, result)) return;
    invokeDescription(id, result);
}

// The members that act or that a client may write.
bool CameraDriver::invokeCommand(DISPID id, WORD flags, const Arguments &args, VARIANT *result) {
    auto frame = [&](FrameValue which) {
        property(
            flags, args, [&] { DispatchObject::setResult(result, static_cast<LONG>(frameValue(which))); },
            [&](const VARIANT &v) { setFrameValue(which, Arguments::toLong(v)); });
    };
    switch (id) {
    case kConnected:
        property(
            flags, args, [&] { DispatchObject::setResultBool(result, connected()); },
            [&](const VARIANT &v) { setConnected(Arguments::toBool(v)); });
        return true;
    case kSetupDialog:
        requireMethod(flags, args, 0);
        setupDialog();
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
        startExposure(duration, light);
        return true;
    }
    case kStopExposure:
        requireMethod(flags, args, 0);
        stopExposure();
        return true;
    case kAbortExposure:
        requireMethod(flags, args, 0);
        abortExposure();
        return true;
    case kPulseGuide: {
        requireMethod(flags, args, 2);
        const LONG direction = Arguments::toLong(args.positional(0));
        const LONG duration = Arguments::toLong(args.positional(1));
        pulseGuide(direction, duration);
        return true;
    }
    case kCoolerOn:
        property(
            flags, args, [&] { DispatchObject::setResultBool(result, coolerOn()); },
            [&](const VARIANT &v) { setCoolerOn(Arguments::toBool(v)); });
        return true;
    case kSetCcdTemperature:
        property(
            flags, args, [&] { DispatchObject::setResult(result, setPoint()); },
            [&](const VARIANT &v) { setSetPoint(Arguments::toDouble(v)); });
        return true;
    default:
        return false;
    }
}

// The exposure's, the cooler's and the guide port's state.
bool CameraDriver::invokeState(DISPID id, VARIANT *result) {
    switch (id) {
    case kCameraState: DispatchObject::setResultShort(result, static_cast<SHORT>(state())); return true;
    case kImageReady: DispatchObject::setResultBool(result, imageReady()); return true;
    case kImageArray: {
        platform::UniqueSafeArray image = imageArray();
        if (result) {
            VariantClear(result);
            result->vt = VT_ARRAY | VT_I4;
            result->parray = image.release();
        }
        return true;
    }
    case kLastExposureDuration: DispatchObject::setResult(result, lastExposureDuration()); return true;
    case kLastExposureStartTime:
        DispatchObject::setResult(result, platform::fromUtf8(lastExposureStartTime()));
        return true;
    case kCcdTemperature: DispatchObject::setResult(result, ccdTemperature()); return true;
    case kHeatSinkTemperature: DispatchObject::setResult(result, heatSinkTemperature()); return true;
    case kCoolerPower: DispatchObject::setResult(result, coolerPower()); return true;
    case kIsPulseGuiding: DispatchObject::setResultBool(result, isPulseGuiding()); return true;
    default: return false;
    }
}

// What the driver is and what the connected camera can do.
void CameraDriver::invokeDescription(DISPID id, VARIANT *result) {
    switch (id) {
    case kDescription: DispatchObject::setResult(result, identity_.description); return;
    case kDriverInfo: DispatchObject::setResult(result, identity_.driverInfo); return;
    case kDriverVersion: DispatchObject::setResult(result, std::wstring(kDriverVersionText)); return;
    case kName: DispatchObject::setResult(result, name()); return;
    case kInterfaceVersion: DispatchObject::setResultShort(result, kInterfaceVersionNumber); return;
    case kCanAsymmetricBin:
        // Asking tells whether the camera is connected, as for the others.
        capabilities();
        DispatchObject::setResultBool(result, false);
        return;
    default: break;
    }

    switch (id) {
    case kHasShutter: DispatchObject::setResultBool(result, capabilities().hasShutter); return;
    case kCanAbortExposure: DispatchObject::setResultBool(result, capabilities().canAbortExposure); return;
    case kCanStopExposure: DispatchObject::setResultBool(result, capabilities().canStopExposure); return;
    case kCanSetCcdTemperature: DispatchObject::setResultBool(result, capabilities().canSetCcdTemperature); return;
    case kCanGetCoolerPower: DispatchObject::setResultBool(result, capabilities().canGetCoolerPower); return;
    case kCanPulseGuide: DispatchObject::setResultBool(result, capabilities().canPulseGuide); return;
    default: break;
    }

    if (id == kMaxAdu) {
        DispatchObject::setResult(result, static_cast<LONG>(maxAdu()));
        return;
    }
    const SensorFacts s = sensor();
    switch (id) {
    case kCameraXSize: DispatchObject::setResult(result, static_cast<LONG>(s.cameraXSize)); return;
    case kCameraYSize: DispatchObject::setResult(result, static_cast<LONG>(s.cameraYSize)); return;
    case kPixelSizeX: DispatchObject::setResult(result, s.pixelSizeX); return;
    case kPixelSizeY: DispatchObject::setResult(result, s.pixelSizeY); return;
    case kMaxBinX: DispatchObject::setResultShort(result, s.maxBinX); return;
    case kMaxBinY: DispatchObject::setResultShort(result, s.maxBinY); return;
    case kElectronsPerAdu: DispatchObject::setResult(result, s.electronsPerAdu); return;
    case kFullWellCapacity: DispatchObject::setResult(result, s.fullWellCapacity); return;
    case kExposureMin: DispatchObject::setResult(result, s.exposureMin); return;
    case kExposureMax: DispatchObject::setResult(result, s.exposureMax); return;
    case kExposureResolution: DispatchObject::setResult(result, s.exposureResolution); return;
    default: throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    }
}

}  // namespace driver
