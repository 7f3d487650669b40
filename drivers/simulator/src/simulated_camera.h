// The simulated camera's device hooks under the camera driver: what each
// member does, the checks a real driver makes before doing it, and the
// clock that exposures, read-out, cooling and guiding follow. Every public
// call is safe from any thread; failures throw platform::DispatchError with
// a description the user can act on.
//
// Exposures run in real time. A worker thread that the camera owns waits for
// each exposure to end, synthesises the frame outside the lock, and
// publishes it once the simulated read-out time has also passed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "driver_common/camera_driver.h"
#include "driver_common/frame_pixels.h"
#include "driver_common/profile.h"
#include "model/cooler_model.h"
#include "model/frame_renderer.h"
#include "model/guide_model.h"
#include "model/sensor.h"
#include "model/random.h"
#include "model/star_field.h"
#include "platform/raii.h"
#include "settings.h"

namespace simulator {

using driver::CameraStatus;
using driver::FrameValue;

inline constexpr const char *kCameraProgId = "VantrySim.Camera";
inline constexpr const char *kCameraDescription = "Vantry Simulated Camera";
// {6B3C2E91-4F7A-4D2B-9C15-8E0A7D43F216}
inline constexpr CLSID kCameraClsid = {0x6B3C2E91, 0x4F7A, 0x4D2B, {0x9C, 0x15, 0x8E, 0x0A, 0x7D, 0x43, 0xF2, 0x16}};

driver::Profile cameraProfile();

class SimulatedCamera final : public driver::CameraDriver {
public:
    static constexpr double kMinSetPoint = -50.0;
    static constexpr double kMaxSetPoint = 30.0;
    static constexpr double kMaxExposureSeconds = 3600.0;
    static constexpr int32_t kMaxPulseMs = 60000;

    SimulatedCamera();

private:
    // What the camera is, from the settings in force for this connection.
    driver::CameraCapabilities capabilities() override;
    driver::SensorFacts sensor() override;
    int32_t maxAdu() override;

    // Connecting reads the settings from the profile; the camera reads as
    // connected once the configured connection delay has passed.
    // Disconnecting aborts an exposure in progress.
    void setConnected(bool connect) override;
    bool connected() override;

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

    // Shows the setup prompts and stores what the user confirms; the new
    // values take effect at the next connection.
    void setupDialog() override;

    // Waits for the worker: the last reference may go from any thread.
    ~SimulatedCamera() override;

    // The settings in force for this connection.
    Settings settings();

    using Clock = std::chrono::steady_clock;
    using Lock = std::unique_lock<std::mutex>;

    enum class Phase { Idle, Exposing, Reading, Error };

    struct Exposure {
        uint64_t id = 0;
        Phase phase = Phase::Idle;
        Clock::time_point start{}, end{};   // end moves when stopped early
        sim::FrameRequest request;
        std::wstring failure;   // why the last read-out failed
    };

    bool connectedAt(Clock::time_point now) const;
    void requireConnected(Clock::time_point now) const;
    void requireCooler() const;
    double seconds(Clock::time_point t) const;
    void applySettings(const Settings &settings, const std::optional<CoolerState> &cooler, Clock::time_point now);
    // The cooler's state now, for the profile; nothing before the first
    // connection.
    std::optional<CoolerState> coolerState(Clock::time_point now) const;
    // Stores the cooler's state in the profile, after letting go of the lock.
    void keepCoolerState(Lock &lock, Clock::time_point now);
    static double utcSeconds();
    // Drops an exposure in progress and its image; the worker notices.
    void discardExposure();
    void checkSubFrame() const;

    void workerLoop();
    void readOut(Lock &lock);
    // Renders into `reusable` when it is free and of the right size, else
    // into new pixels. Null when cancelled.
    static std::shared_ptr<driver::FramePixels> renderImage(const sim::Sensor &sensor, const sim::StarField &field,
                                                            const sim::FrameRequest &request,
                                                            std::shared_ptr<driver::FramePixels> reusable,
                                                            const std::atomic<bool> &cancel);
    // Keeps the image's array for the next frame once nobody needs it.
    void retireImage();

    const driver::Profile profile_;
    const Clock::time_point epoch_;
    const sim::StarField starField_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> cancelRender_{false};

    bool wantConnected_ = false;
    Clock::time_point connectedFrom_{};
    Settings settings_;
    std::shared_ptr<const sim::Sensor> sensor_;
    int32_t bin_[2] = {1, 1};
    int32_t start_[2] = {0, 0};
    int32_t num_[2] = {0, 0};

    Exposure exposure_;
    // Clients are handed arrays over these pixels, not copies.
    std::shared_ptr<driver::FramePixels> image_;
    // The last image, kept for reuse: first touches of fresh memory cost
    // more than synthesising a frame, on a large chip several times over.
    // Reused only when no client holds an array over it.
    std::shared_ptr<driver::FramePixels> spare_;

    std::optional<sim::CoolerModel> cooler_;
    sim::GuideModel guide_{0.5};

    std::thread worker_;   // started by the first exposure, once everything above exists
};

}  // namespace simulator
