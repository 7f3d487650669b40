// The camera driver's device hooks on top of an Alpaca camera: each member
// the plug-in uses becomes the Alpaca call of the same name on
// /api/v1/camera/<DeviceNumber>/, and its answer the member's value or
// failure. What the camera cannot change while connected (its chip, its
// capabilities, its name) is read once, when connecting.
//
// A call that gets no answer in time, or finds the server gone, fails with
// the reason; from then on every member fails at once with the same reason
// (no second wait for a server that has stopped answering), until Connected
// is set again. Connected still reads true meanwhile, so that the next
// member a client calls tells it why.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "alpaca_device.h"
#include "driver_common/camera_driver.h"
#include "driver_common/frame_pixels.h"
#include "driver_common/profile.h"
#include "image_decoding.h"
#include "settings.h"

namespace alpaca_driver {

using driver::CameraStatus;
using driver::FrameValue;

// {9D4E27B1-3C5A-4F68-B0E2-71A8C54D3F90}
inline constexpr CLSID kCameraClsid = {0x9D4E27B1, 0x3C5A, 0x4F68, {0xB0, 0xE2, 0x71, 0xA8, 0xC5, 0x4D, 0x3F, 0x90}};

class AlpacaCamera final : public driver::CameraDriver {
public:
    explicit AlpacaCamera(driver::Profile profile = cameraProfile());

private:
    ~AlpacaCamera() override;

    bool connected() override;
    void setConnected(bool connect) override;
    void setupDialog() override;
    std::wstring name() override;
    void checkReported(driver::CameraMember member) override;
    driver::CameraCapabilities capabilities() override;
    driver::SensorFacts sensor() override;
    int32_t maxAdu() override;
    int32_t frameValue(FrameValue which) override;
    void setFrameValue(FrameValue which, int32_t value) override;
    CameraStatus state() override;
    void startExposure(double seconds, bool light) override;
    void stopExposure() override;
    void abortExposure() override;
    bool imageReady() override;
    platform::UniqueSafeArray imageArray() override;
    double ccdTemperature() override;
    double heatSinkTemperature() override;
    bool coolerOn() override;
    void setCoolerOn(bool on) override;
    double coolerPower() override;
    double setPoint() override;
    void setSetPoint(double celsius) override;
    void pulseGuide(int32_t direction, int32_t milliseconds) override;
    bool isPulseGuiding() override;

    // What is read once per connection.
    struct Facts {
        driver::CameraCapabilities capabilities;
        driver::SensorFacts sensor;
        int32_t maxAdu = 0;
        std::wstring name;
        // Members the camera answered "not implemented" when connecting,
        // with the failure to give for them.
        std::map<driver::CameraMember, platform::DispatchError> missing;
    };

    using Lock = std::unique_lock<std::mutex>;

    // The device of this connection; throws when not connected or when the
    // server failed before.
    std::shared_ptr<AlpacaDevice> device();
    // Runs call(device); a transport failure ends the link's use (see above).
    template <typename Call>
    auto onDevice(Call &&call);
    Facts readFacts(AlpacaDevice &d);
    // Why the device number is wrong, with the server's cameras, or nothing
    // when the server has the camera after all.
    std::optional<std::wstring> wrongDevice(const Settings &settings);
    platform::UniqueSafeArray fetchImage(AlpacaDevice &d, int32_t expectedX, int32_t expectedY);

    const driver::Profile profile_;
    std::mutex mutex_;                       // guards everything below
    std::shared_ptr<AlpacaDevice> device_;   // null while not connected
    std::optional<platform::DispatchError> broken_;
    Facts facts_;
    // The sub-frame as last set or read, for checking the image against.
    int32_t numX_ = 0, numY_ = 0;
    // Counts exposures started, so that an image is downloaded once each.
    uint64_t exposures_ = 0;
    int32_t exposureX_ = 0, exposureY_ = 0;
    uint64_t imageOf_ = 0;
    std::shared_ptr<driver::FramePixels> pixels_;
    // The last image instead, when it has planes (rank 3): never written
    // again, so arrays over it are handed out as they are.
    std::shared_ptr<std::vector<int32_t>> planes_;
    ImageShape planesShape_;
    std::mutex download_;   // one download at a time; guards imageBody_
    // The last image answer's buffer, received into again: a fresh one of a
    // large frame's size costs more in first touches than the download.
    std::string imageBody_;
};

}  // namespace alpaca_driver
