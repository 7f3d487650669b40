#include "camera_object.h"

#include "driver_common/camera_members.h"

#include <cmath>

namespace simulator {
namespace {

using platform::Arguments;
using platform::DispatchError;
using platform::DispatchObject;

using namespace driver;

constexpr const wchar_t *kDriverInfoText =
    L"Vantry Simulated Camera: a cooled CCD with a shutter and a guide port, showing a synthetic star field.";
constexpr const wchar_t *kDriverVersionText = L"1.0";
constexpr const wchar_t *kNameText = L"Vantry Simulator";
constexpr SHORT kInterfaceVersionNumber = 2;

std::wstring widen(const std::string &text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

driver::Profile cameraProfile() { return driver::Profile("Camera", kCameraProgId); }

CameraObject::CameraObject() : camera_(cameraProfile()) {}

CameraObject::~CameraObject() = default;

const std::vector<platform::DispatchMember> &CameraObject::members() const { return cameraMembers(); }

void CameraObject::invoke(DISPID id, WORD flags, const Arguments &args, VARIANT *result) {
    if (id < kFirstCameraMember || id > kLastCameraMember) throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    if (invokeCommonCameraMember(camera_, id, flags, args, result)) return;

    // Everything else is read-only.
    requireGet(flags);
    switch (id) {
    case kDescription: DispatchObject::setResult(result, widen(kCameraDescription)); return;
    case kDriverInfo: DispatchObject::setResult(result, std::wstring(kDriverInfoText)); return;
    case kDriverVersion: DispatchObject::setResult(result, std::wstring(kDriverVersionText)); return;
    case kName: DispatchObject::setResult(result, std::wstring(kNameText)); return;
    case kInterfaceVersion: DispatchObject::setResultShort(result, kInterfaceVersionNumber); return;
    case kHeatSinkTemperature: DispatchObject::setResult(result, camera_.heatSinkTemperature()); return;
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
