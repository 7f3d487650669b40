#include "driver_common/camera_members.h"

#include <ctime>

#include "driver_common/profile.h"

namespace driver {

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &t);   // Windows' C library has no gmtime_r
#else
    gmtime_r(&t, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

void checkGuidePulse(int32_t direction, int32_t milliseconds, double longestMs) {
    if (direction < 0 || direction > 3)
        throw platform::DispatchError(L"The guide direction must be 0 (north), 1 (south), 2 (east) or 3 (west); " +
                                      std::to_wstring(direction) + L" was given.");
    if (milliseconds < 0 || milliseconds > longestMs)
        throw platform::DispatchError(L"The guide pulse must last between 0 and " +
                                      platform::fromUtf8(formatReal(longestMs)) + L" milliseconds; " +
                                      std::to_wstring(milliseconds) + L" was given.");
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
