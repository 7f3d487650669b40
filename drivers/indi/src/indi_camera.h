// The camera driver's device hooks on top of an INDI CCD device, with the
// checks a camera driver makes before passing a request on. Every public call is safe from
// any thread and never blocks without a time-out; failures throw
// platform::DispatchError with a description the user can act on.
//
// How the members map:
//   Connected          the server connection and the device's CONNECTION
//                      switch; disconnecting leaves the device connected
//                      for the server's other clients
//   CameraXSize/YSize  CCD_INFO's CCD_MAX_X / CCD_MAX_Y
//   MaxADU             2^CCD_BITSPERPIXEL - 1
//   MaxBinX/Y          the upper limits of CCD_BINNING
//   BinX/Y, Start*, Num*  kept here; sent at StartExposure as CCD_BINNING and
//                      CCD_FRAME (unbinned pixels), only when they differ
//   StartExposure      CCD_FRAME_TYPE (FRAME_LIGHT / FRAME_DARK), then
//                      CCD_EXPOSURE; a duration below the camera's shortest
//                      is taken at its shortest. Returns once the device has
//                      answered, so that a refusal is the call's failure
//   ImageReady/Array   the next non-empty image of the CCD1 BLOB (FITS)
//   AbortExposure      CCD_ABORT_EXPOSURE; StopExposure is not offered
//   CoolerOn           CCD_COOLER (a write-only one reads back what was
//                      written); while the cooler is off a set-point is
//                      only remembered, and sent when it is switched on
//   CCDTemperature, SetCCDTemperature  CCD_TEMPERATURE
//   CoolerPower        CCD_COOLER_POWER
//   PulseGuide         TELESCOPE_TIMED_GUIDE_NS / _WE, in milliseconds
//   HasShutter         the profile's HasShutter (default True)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "driver_common/camera_driver.h"
#include "driver_common/frame_pixels.h"
#include "driver_common/profile.h"
#include "frame_geometry.h"
#include "indi_session.h"
#include "platform/raii.h"
#include "settings.h"

namespace indi_bridge {

using driver::CameraStatus;
using driver::FrameValue;

// {3F8A1C52-7B9E-4D06-A2C4-5E91D07B6A38}
inline constexpr CLSID kCameraClsid = {0x3F8A1C52, 0x7B9E, 0x4D06, {0xA2, 0xC4, 0x5E, 0x91, 0xD0, 0x7B, 0x6A, 0x38}};

class IndiCamera final : public driver::CameraDriver {
public:
    using Clock = std::chrono::steady_clock;

    // Time allowed for each step of connecting, and for the device to
    // answer a request.
    struct Timeouts {
        std::chrono::milliseconds server{3000};
        std::chrono::milliseconds device{5000};
        std::chrono::milliseconds connect{15000};
        std::chrono::milliseconds properties{10000};
        // Definitions come one after another; this long without one, the
        // device has described itself.
        std::chrono::milliseconds quiet{250};
        std::chrono::milliseconds reply{5000};
        // After an exposure's end, for its image to arrive.
        std::chrono::milliseconds download{60000};
    };

    explicit IndiCamera(driver::Profile profile = cameraProfile());

private:
    ~IndiCamera() override;

    // In the order of the mapping above.
    bool connected() override;
    void setConnected(bool connect) override;
    // The device's name once connected, otherwise the bridge's.
    std::wstring name() override;
    driver::SensorFacts sensor() override;
    int32_t maxAdu() override;
    driver::CameraCapabilities capabilities() override;
    void setFrameValue(FrameValue which, int32_t value) override;
    int32_t frameValue(FrameValue which) override;
    void startExposure(double seconds, bool light) override;
    CameraStatus state() override;
    bool imageReady() override;
    platform::UniqueSafeArray imageArray() override;
    // An array over the pixels, under the lock; throws when out of memory.
    static platform::UniqueSafeArray handOut(const std::shared_ptr<driver::FramePixels> &pixels);
    void abortExposure() override;
    // Always fails: INDI cameras can abort, not stop and keep the image.
    void stopExposure() override;
    bool coolerOn() override;
    void setCoolerOn(bool on) override;
    double ccdTemperature() override;
    double setPoint() override;
    void setSetPoint(double celsius) override;
    double coolerPower() override;
    void pulseGuide(int32_t direction, int32_t milliseconds) override;
    bool isPulseGuiding() override;
    // Shows the setup prompts and stores what the user confirms; it takes
    // effect at the next connection.
    void setupDialog() override;

    using Lock = std::unique_lock<std::mutex>;

    enum class Phase { Idle, Exposing, Ready, Failed };

    struct Exposure {
        Phase phase = Phase::Idle;
        uint64_t imagesBefore = 0;     // CCD1 images received before the device took it on
        uint64_t revisionBefore = 0;   // CCD_EXPOSURE's revision before it started
        uint64_t messagesBefore = 0;   // the device's messages before it started
        Clock::time_point end{};
        // When the device's exposure should end, as its answer counted it
        // down (or as asked, at least its shortest time).
        Clock::time_point deviceEnd{};
        // The sub-frame, binning and frame type the device took it with.
        std::vector<Property> settings;
        std::shared_ptr<const Blob> image;   // once Ready
        std::wstring failure;                // once Failed
    };

    // What a call needs once the camera is connected, taken under the lock.
    struct Link {
        std::shared_ptr<IndiSession> session;
        std::string device;
    };

    // The session and device, or a failure saying why there is no link.
    Link requireLink(const Lock &lock);
    // Runs read(device) on the linked device's properties.
    template <typename Read>
    auto readDevice(Read &&read);
    // Reads the device's view of the exposure into exposure_.
    void refreshExposure(const Lock &lock);
    // What another client has done to this exposure, as the end of the
    // sentence "Another INDI client ..."; empty while it is still this one's.
    std::wstring foreignChange(const Device &d) const;
    void dropSession(Lock &lock);

    // Connecting, step by step; each throws with what went wrong.
    std::string chooseDevice(IndiSession &session, const std::string &wanted);
    void connectDevice(IndiSession &session, const std::string &device);
    void awaitChip(IndiSession &session, const std::string &device);
    // Waits until the device has stopped defining properties.
    void awaitQuiet(IndiSession &session, const std::string &device);
    void ensureImagesReachUs(IndiSession &session, const std::string &device);

    // Sends the values unless the device has them already, and waits for
    // the device to take them. `what` names the request in errors.
    void applyNumbers(IndiSession &session, const std::string &device, const std::string &property,
                      const std::vector<std::pair<std::string, double>> &values, const std::wstring &what);
    // Turns one element of a one-of-many switch on.
    void applySwitch(IndiSession &session, const std::string &device, const std::string &property,
                     const std::string &element, const std::wstring &what);
    // The property and the device's messages as they stood when a request
    // went out.
    struct RequestStart {
        uint64_t revision = 0;
        bool alert = false;   // the property reported a failure
        uint64_t messages = 0;
        static RequestStart of(const SessionState &s, const std::string &device, const Property *p);
    };
    // Waits for the property's first settled value after the request;
    // asked(p) tells whether p holds the values requested.
    void awaitReply(IndiSession &session, const std::string &device, const std::string &property,
                    const RequestStart &before, const std::function<bool(const Property &)> &asked,
                    const std::wstring &what);
    [[noreturn]] void failWait(IndiSession &session, WaitResult result, const std::wstring &what,
                               std::chrono::milliseconds timeout);

    bool coolerOnLocked(const SessionState &s) const;

    const driver::Profile profile_;
    const Timeouts timeouts_;

    // Serialises the calls that talk to the device, so that one exposure's
    // set-up is never interleaved with another's. Taken before mutex_.
    std::mutex command_;
    // Guards everything below; held only briefly, never while waiting.
    std::mutex mutex_;
    std::shared_ptr<IndiSession> session_;
    std::string device_;
    Settings settings_;
    Chip chip_;
    SubFrame frame_;
    Exposure exposure_;
    // The last image read out of its FITS data, and that data: clients are
    // handed arrays over these pixels, and the next image is read into them
    // once no client holds them.
    std::shared_ptr<driver::FramePixels> pixels_;
    std::shared_ptr<const Blob> pixelsSource_;
    std::optional<double> setPoint_;
    // The cooler as last written, and CCD_COOLER's revision at that time:
    // a write-only switch never reads back, a readable one does once the
    // device has answered.
    std::optional<bool> coolerWritten_;
    uint64_t coolerRevision_ = 0;
    Clock::time_point guideEnd_{};
};

}  // namespace indi_bridge
