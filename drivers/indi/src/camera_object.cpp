#include "camera_object.h"

#include "driver_common/camera_members.h"

#include "indiapi.h"
#include "text.h"

namespace indi_bridge {
namespace {

using platform::Arguments;
using platform::DispatchError;
using platform::DispatchObject;

using namespace driver;

constexpr const wchar_t *kDriverVersionText = L"1.0";
constexpr SHORT kInterfaceVersionNumber = 2;

std::wstring driverInfo() {
    return L"Vantry INDI bridge: operates an INDI CCD device through an INDI server (built with libindi " +
           std::to_wstring(INDI_VERSION_MAJOR) + L"." + std::to_wstring(INDI_VERSION_MINOR) + L"." +
           std::to_wstring(INDI_VERSION_RELEASE) + L").";
}

}  // namespace

CameraObject::CameraObject() : camera_(cameraProfile()) {}

CameraObject::~CameraObject() = default;

const std::vector<platform::DispatchMember> &CameraObject::members() const { return cameraMembers(); }

void CameraObject::invoke(DISPID id, WORD flags, const Arguments &args, VARIANT *result) {
    if (id < kFirstCameraMember || id > kLastCameraMember) throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    if (invokeCommonCameraMember(camera_, id, flags, args, result)) return;

    // Everything else is read-only.
    requireGet(flags);
    switch (id) {
    case driver::kDescription: DispatchObject::setResult(result, widen(kDescription)); return;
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
    case kExposureMin: DispatchObject::setResult(result, camera_.exposureMin()); return;
    case kExposureMax: DispatchObject::setResult(result, camera_.exposureMax()); return;
    case kExposureResolution:
        throw DispatchError(L"INDI cameras do not report the resolution of their exposure times, so this value "
                            L"is not available.");
    case kHeatSinkTemperature:
        throw DispatchError(L"INDI cameras do not report a heat sink temperature, so this value is not available.");
    default: throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
    }
}

}  // namespace indi_bridge
