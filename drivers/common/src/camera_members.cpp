#include "driver_common/camera_members.h"

#include <ctime>

namespace driver {

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

const std::vector<platform::DispatchMember> &cameraMembers() {
    static const std::vector<platform::DispatchMember> members = {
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
    return members;
}

}  // namespace driver
