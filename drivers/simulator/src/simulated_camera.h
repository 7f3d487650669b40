// The behaviour of the simulated camera, free of automation plumbing: what
// each member does, the checks a real driver makes before doing it, and the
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

#include "driver_common/camera_members.h"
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

class SimulatedCamera {
public:
    static constexpr double kMinSetPoint = -50.0;
    static constexpr double kMaxSetPoint = 30.0;
    static constexpr double kMaxExposureSeconds = 3600.0;
    static constexpr int32_t kMaxPulseMs = 60000;

    explicit SimulatedCamera(driver::Profile profile);
    ~SimulatedCamera();
    SimulatedCamera(const SimulatedCamera &) = delete;
    SimulatedCamera &operator=(const SimulatedCamera &) = delete;

    bool connected();
    // Connecting reads the settings from the profile; the camera reads as
    // connected once the configured connection delay has passed.
    // Disconnecting aborts an exposure in progress.
    void setConnected(bool connect);
    // The settings in force for this connection.
    Settings settings();

    int32_t frameValue(FrameValue which);
    void setFrameValue(FrameValue which, int32_t value);

    CameraStatus state();
    void startExposure(double seconds, bool light);
    void stopExposure();
    void abortExposure();
    bool imageReady();
    // A fresh copy of the last image: NumX x NumY, VT_I4, lower bounds 0.
    platform::UniqueSafeArray imageArray();
    double lastExposureDuration();
    // UTC, "yyyy-MM-ddTHH:mm:ss".
    std::string lastExposureStartTime();

    double ccdTemperature();
    double heatSinkTemperature();
    bool coolerOn();
    void setCoolerOn(bool on);
    double coolerPower();
    double setPoint();
    void setSetPoint(double celsius);

    void pulseGuide(int32_t direction, int32_t milliseconds);
    bool isPulseGuiding();

    // Shows the setup prompts and stores what the user confirms; the new
    // values take effect at the next connection.
    void setupDialog();

private:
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

    struct Image {
        platform::UniqueSafeArray array;
        int32_t width = 0, height = 0;
    };

    bool connectedAt(Clock::time_point now) const;
    void requireConnected(Clock::time_point now) const;
    void requireCooler() const;
    double seconds(Clock::time_point t) const;
    void applySettings(const Settings &settings, Clock::time_point now);
    // Drops an exposure in progress and its image; the worker notices.
    void discardExposure();
    void checkSubFrame() const;

    void workerLoop();
    void readOut(Lock &lock);
    // Renders into `target` when given (a buffer of the right size), else
    // into a new array. Null when cancelled.
    static std::shared_ptr<Image> renderImage(const sim::Sensor &sensor, const sim::StarField &field,
                                              const sim::FrameRequest &request, std::shared_ptr<Image> target,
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
    std::shared_ptr<Image> image_;
    // The last image's array, kept for reuse: first touches of fresh memory
    // cost more than synthesising a frame, on a large chip several times
    // over. Anyone still copying from it holds a reference, and drops it
    // under the lock.
    std::shared_ptr<Image> spare_;
    std::optional<double> lastDuration_;
    std::string lastStartTime_;

    std::optional<sim::CoolerModel> cooler_;
    sim::GuideModel guide_{0.5};

    std::thread worker_;   // last: started once everything above exists
};

}  // namespace simulator
