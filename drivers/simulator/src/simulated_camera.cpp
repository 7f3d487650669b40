#include "simulated_camera.h"

#include <cmath>
#include <ctime>

#include "platform/dispatch_object.h"
#include "platform/strings.h"

namespace simulator {
namespace {

using platform::DispatchError;

using driver::numberText;

constexpr const wchar_t *kDriverInfoText =
    L"Vantry Simulated Camera: a cooled CCD with a shutter and a guide port, showing a synthetic star field.";
constexpr const wchar_t *kNameText = L"Vantry Simulator";
constexpr double kExposureResolution = 0.001;

const wchar_t *frameValueName(FrameValue which) {
    switch (which) {
    case FrameValue::BinX: return L"BinX";
    case FrameValue::BinY: return L"BinY";
    case FrameValue::StartX: return L"StartX";
    case FrameValue::StartY: return L"StartY";
    case FrameValue::NumX: return L"NumX";
    case FrameValue::NumY: return L"NumY";
    }
    return L"";
}

}  // namespace

driver::Profile cameraProfile() { return driver::Profile("Camera", kCameraProgId); }

SimulatedCamera::SimulatedCamera()
    : CameraDriver({platform::fromUtf8(kCameraDescription), kDriverInfoText, kNameText}),
      profile_(cameraProfile()),
      epoch_(Clock::now()) {}

SimulatedCamera::~SimulatedCamera() {
    {
        Lock lock(mutex_);
        stopping_ = true;
        cancelRender_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

double SimulatedCamera::utcSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<CoolerState> SimulatedCamera::coolerState(Clock::time_point now) const {
    if (!cooler_) return std::nullopt;
    return CoolerState{cooler_->coolerOn(), cooler_->setPoint(), cooler_->temperature(seconds(now)), utcSeconds()};
}

// Only a change the user makes is stored, with the moment it was made: the
// temperature at any later moment follows from the model, so a process that
// merely looks at the camera writes nothing, and one that ends never writes
// back a state that another process has changed since it started.
void SimulatedCamera::keepCoolerState(Lock &lock, Clock::time_point now) {
    const std::optional<CoolerState> state = coolerState(now);
    lock.unlock();
    // The state is a courtesy to the next process: a profile that cannot be
    // written leaves this one working as before.
    if (state) storeCoolerState(profile_, *state);
}

double SimulatedCamera::seconds(Clock::time_point t) const {
    return std::chrono::duration<double>(t - epoch_).count();
}

bool SimulatedCamera::connectedAt(Clock::time_point now) const { return wantConnected_ && now >= connectedFrom_; }

void SimulatedCamera::requireConnected(Clock::time_point now) const {
    if (!connectedAt(now)) driver::throwNotConnected();
}

void SimulatedCamera::requireCooler() const {
    if (!settings_.hasCooler)
        throw DispatchError(L"This camera has no cooler (CanSetCCDTemperature is false): its temperature cannot be set.");
}

// ---- connection ----

bool SimulatedCamera::connected() {
    Lock lock(mutex_);
    return connectedAt(Clock::now());
}

void SimulatedCamera::setConnected(bool connect) {
    if (!connect) {
        Lock lock(mutex_);
        if (!wantConnected_) return;
        discardExposure();
        image_.reset();
        spare_.reset();
        wantConnected_ = false;
        wake_.notify_all();
        return;
    }
    // The profile is read before taking the lock: it may be slow, and
    // nothing here depends on the camera's state.
    Settings settings = loadSettings(profile_);
    const std::optional<CoolerState> cooler = loadCoolerState(profile_);
    Lock lock(mutex_);
    if (wantConnected_) return;
    const Clock::time_point now = Clock::now();
    applySettings(settings, cooler, now);
    wantConnected_ = true;
    connectedFrom_ = now + std::chrono::milliseconds(settings.connectDelayMs);
}

void SimulatedCamera::applySettings(const Settings &settings, const std::optional<CoolerState> &cooler,
                                    Clock::time_point now) {
    settings_ = settings;
    sensor_ = std::make_shared<const sim::Sensor>(settings.cameraXSize, settings.cameraYSize, settings.maxAdu);
    bin_[0] = bin_[1] = 1;
    start_[0] = start_[1] = 0;
    num_[0] = settings.cameraXSize;
    num_[1] = settings.cameraYSize;
    image_.reset();
    spare_.reset();
    forgetLastExposure();
    exposure_.phase = Phase::Idle;
    guide_.reset();
    guide_.setRate(settings.guideRate, seconds(now));
    // The chip keeps whatever temperature it had from an earlier connection,
    // or, new to this process, the one the last process left it at, moved
    // on by the time that has passed since.
    if (!cooler_) {
        cooler_.emplace(settings.ambientTemperature, settings.coolingRate, seconds(now));
        if (cooler) {
            const double elapsed = std::max(0.0, utcSeconds() - cooler->utcSeconds);
            cooler_->restore(cooler->temperature, cooler->on, cooler->setPoint, seconds(now) - elapsed);
        }
    } else {
        cooler_->setAmbient(settings.ambientTemperature, seconds(now));
        cooler_->setMaxRate(settings.coolingRate, seconds(now));
    }
    if (!settings.hasCooler) cooler_->setCoolerOn(false, seconds(now));
}

Settings SimulatedCamera::settings() {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    return settings_;
}

// ---- what the camera is ----

driver::CameraCapabilities SimulatedCamera::capabilities() {
    const Settings s = settings();
    return {s.hasShutter, s.canAbortExposure, s.canStopExposure, s.hasCooler, s.canGetCoolerPower, s.canPulseGuide};
}

int32_t SimulatedCamera::maxAdu() { return settings().maxAdu; }

driver::SensorFacts SimulatedCamera::sensor() {
    const Settings s = settings();
    driver::SensorFacts facts;
    facts.cameraXSize = s.cameraXSize;
    facts.cameraYSize = s.cameraYSize;
    facts.pixelSizeX = facts.pixelSizeY = s.pixelSize;
    facts.maxBinX = static_cast<int16_t>(s.maxBinX);
    facts.maxBinY = static_cast<int16_t>(s.maxBinY);
    facts.electronsPerAdu = sim::Sensor::kElectronsPerAdu;
    facts.fullWellCapacity = s.maxAdu * sim::Sensor::kElectronsPerAdu;
    facts.exposureMin = 0.0;
    facts.exposureMax = kMaxExposureSeconds;
    facts.exposureResolution = kExposureResolution;
    return facts;
}

// ---- frame geometry ----

int32_t SimulatedCamera::frameValue(FrameValue which) {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    switch (which) {
    case FrameValue::BinX: return bin_[0];
    case FrameValue::BinY: return bin_[1];
    case FrameValue::StartX: return start_[0];
    case FrameValue::StartY: return start_[1];
    case FrameValue::NumX: return num_[0];
    case FrameValue::NumY: return num_[1];
    }
    return 0;
}

void SimulatedCamera::setFrameValue(FrameValue which, int32_t value) {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    switch (which) {
    case FrameValue::BinX:
    case FrameValue::BinY: {
        const bool x = which == FrameValue::BinX;
        const int32_t maxBin = x ? settings_.maxBinX : settings_.maxBinY;
        if (value < 1 || value > maxBin)
            throw DispatchError(std::wstring(frameValueName(which)) + L" must be between 1 and " +
                                (x ? L"MaxBinX (" : L"MaxBinY (") + std::to_wstring(maxBin) + L"); " +
                                std::to_wstring(value) + L" was given.");
        bin_[x ? 0 : 1] = value;
        return;
    }
    // The sub-frame is checked as a whole when an exposure starts: a client
    // changing binning and sub-frame passes through combinations that do
    // not fit.
    case FrameValue::StartX: start_[0] = value; return;
    case FrameValue::StartY: start_[1] = value; return;
    case FrameValue::NumX: num_[0] = value; return;
    case FrameValue::NumY: num_[1] = value; return;
    }
}

void SimulatedCamera::checkSubFrame() const {
    if (bin_[0] != bin_[1])
        throw DispatchError(L"This camera bins both axes alike (CanAsymmetricBin is false): set BinX and BinY to "
                            L"the same value; they are " + std::to_wstring(bin_[0]) + L" and " +
                            std::to_wstring(bin_[1]) + L".");
    const wchar_t *axisName[2] = {L"X", L"Y"};
    const int32_t chip[2] = {settings_.cameraXSize, settings_.cameraYSize};
    for (int axis = 0; axis < 2; ++axis) {
        const std::wstring a = axisName[axis];
        const long long binnedChip = chip[axis] / bin_[axis];
        if (num_[axis] < 1)
            throw DispatchError(L"Num" + a + L" must be at least 1; it is " + std::to_wstring(num_[axis]) + L".");
        if (start_[axis] < 0)
            throw DispatchError(L"Start" + a + L" must not be negative; it is " + std::to_wstring(start_[axis]) + L".");
        if (static_cast<long long>(start_[axis]) + num_[axis] > binnedChip)
            throw DispatchError(L"The sub-frame does not fit on the chip: Start" + a + L" + Num" + a + L" (" +
                                std::to_wstring(start_[axis]) + L" + " + std::to_wstring(num_[axis]) +
                                L") must be at most Camera" + a + L"Size / Bin" + a + L" (" +
                                std::to_wstring(binnedChip) + L"). Set the sub-frame after the binning.");
    }
}

// ---- exposures ----

CameraStatus SimulatedCamera::state() {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    switch (exposure_.phase) {
    case Phase::Idle: return CameraStatus::Idle;
    case Phase::Exposing: return now < exposure_.end ? CameraStatus::Exposing : CameraStatus::Reading;
    case Phase::Reading: return CameraStatus::Reading;
    case Phase::Error: return CameraStatus::Error;
    }
    return CameraStatus::Error;
}

void SimulatedCamera::startExposure(double duration, bool light) {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    if (!(duration >= 0.0 && duration <= kMaxExposureSeconds))
        throw DispatchError(L"The exposure duration must be between 0 and " + numberText(kMaxExposureSeconds) +
                            L" seconds; " + numberText(duration) + L" was given.");
    if (exposure_.phase == Phase::Exposing || exposure_.phase == Phase::Reading)
        throw DispatchError(L"The camera is busy with an exposure: wait for ImageReady, or call AbortExposure, "
                            L"before starting another.");
    checkSubFrame();
    // The worker only reads frames out, so it starts with the first
    // exposure: a process that merely looks at the camera (`status`)
    // creates no thread. It waits for the lock held here.
    if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });

    sim::FrameRequest request;
    request.binX = bin_[0];
    request.binY = bin_[1];
    request.startX = start_[0];
    request.startY = start_[1];
    request.numX = num_[0];
    request.numY = num_[1];
    // Without a shutter the chip sees the sky whatever was asked for.
    request.light = light || !settings_.hasShutter;
    request.lightPanel = settings_.lightPanel;
    request.temperature = cooler_->temperature(seconds(now));

    ++exposure_.id;
    exposure_.phase = Phase::Exposing;
    exposure_.start = now;
    exposure_.end = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    exposure_.request = request;
    exposure_.failure.clear();
    retireImage();
    recordExposureStart(duration, std::chrono::system_clock::now());
    lock.unlock();
    wake_.notify_all();
}

void SimulatedCamera::stopExposure() {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    if (!settings_.canStopExposure)
        throw DispatchError(L"This camera cannot stop an exposure early (CanStopExposure is false): wait for it "
                            L"to end or call AbortExposure.");
    if (exposure_.phase != Phase::Exposing || now >= exposure_.end) return;
    // The read-out starts now, with the charge collected so far.
    exposure_.end = now;
    recordExposureDuration(seconds(now) - seconds(exposure_.start));
    lock.unlock();
    wake_.notify_all();
}

void SimulatedCamera::abortExposure() {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    if (!settings_.canAbortExposure)
        throw DispatchError(L"This camera cannot abort an exposure (CanAbortExposure is false): wait for it to end.");
    discardExposure();
    lock.unlock();
    wake_.notify_all();
}

void SimulatedCamera::discardExposure() {
    if (exposure_.phase != Phase::Exposing && exposure_.phase != Phase::Reading) return;
    ++exposure_.id;
    exposure_.phase = Phase::Idle;
    retireImage();
    cancelRender_ = true;
}

void SimulatedCamera::retireImage() {
    if (image_) spare_ = std::move(image_);
}

bool SimulatedCamera::imageReady() {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    return image_ != nullptr;
}

platform::UniqueSafeArray SimulatedCamera::imageArray() {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    if (exposure_.phase == Phase::Error)
        throw DispatchError(L"The last exposure produced no image: " + exposure_.failure);
    if (!image_) {
        if (exposure_.phase == Phase::Exposing || exposure_.phase == Phase::Reading)
            throw DispatchError(L"The image is not ready yet: wait until ImageReady is true.");
        throw DispatchError(L"There is no image: start an exposure and wait until ImageReady is true.");
    }
    // Under the lock, so that the worker never picks an image for reuse
    // while it is being handed out.
    platform::UniqueSafeArray array = driver::FramePixels::handOut(image_);
    if (!array.get())
        throw DispatchError(L"Not enough memory to hand over the image: choose a smaller sub-frame or more binning.",
                            E_OUTOFMEMORY);
    return array;
}

void SimulatedCamera::workerLoop() {
    Lock lock(mutex_);
    while (!stopping_) {
        if (exposure_.phase != Phase::Exposing) {
            wake_.wait(lock);
        } else if (Clock::now() < exposure_.end) {
            wake_.wait_until(lock, exposure_.end);
        } else {
            readOut(lock);
        }
    }
}

void SimulatedCamera::readOut(Lock &lock) {
    const uint64_t id = exposure_.id;
    sim::FrameRequest request = exposure_.request;
    request.duration = std::max(0.0, seconds(exposure_.end) - seconds(exposure_.start));
    // The frame shows the sky where guiding had put it when the exposure ended.
    request.offsetX = guide_.offsetX(seconds(exposure_.end));
    request.offsetY = guide_.offsetY(seconds(exposure_.end));
    request.noiseSeed = sim::mixSeed(0x4E6F697365ull, id);
    const long long pixels = static_cast<long long>(request.numX) * request.numY;
    const Clock::time_point readyAt =
        exposure_.end + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(sim::Sensor::readoutSeconds(pixels)));
    std::shared_ptr<const sim::Sensor> sensor = sensor_;
    std::shared_ptr<driver::FramePixels> reusable = std::move(spare_);
    exposure_.phase = Phase::Reading;
    cancelRender_ = false;
    lock.unlock();

    std::shared_ptr<driver::FramePixels> image;
    std::wstring failure;
    try {
        image = renderImage(*sensor, starField_, request, std::move(reusable), cancelRender_);
    } catch (const std::bad_alloc &) {
        failure = L"not enough memory for a " + std::to_wstring(request.numX) + L" x " +
                  std::to_wstring(request.numY) + L" image; choose a smaller sub-frame or more binning.";
    } catch (const std::exception &e) {
        failure = platform::fromUtf8(e.what());
    }

    lock.lock();
    auto current = [&] { return !stopping_ && exposure_.id == id && exposure_.phase == Phase::Reading; };
    while (current() && Clock::now() < readyAt) wake_.wait_until(lock, readyAt);
    if (!current()) return;   // aborted or disconnected meanwhile
    if (image) {
        image_ = std::move(image);
        exposure_.phase = Phase::Idle;
    } else if (!failure.empty()) {
        exposure_.failure = failure;
        exposure_.phase = Phase::Error;
    } else {
        exposure_.phase = Phase::Idle;   // cancelled render of a discarded exposure
    }
}

std::shared_ptr<driver::FramePixels> SimulatedCamera::renderImage(const sim::Sensor &sensor,
                                                                  const sim::StarField &field,
                                                                  const sim::FrameRequest &request,
                                                                  std::shared_ptr<driver::FramePixels> reusable,
                                                                  const std::atomic<bool> &cancel) {
    std::shared_ptr<driver::FramePixels> image =
        driver::reuseOrAllocate(std::move(reusable), request.numX, request.numY);
    // Synthesised straight into the pixels that clients are handed.
    if (!sim::renderFrame(sensor, field, request, image->data(), &cancel)) return nullptr;
    return image;
}

// ---- cooling ----

double SimulatedCamera::ccdTemperature() {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    return cooler_->temperature(seconds(now));
}

double SimulatedCamera::heatSinkTemperature() {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    return settings_.ambientTemperature;
}

bool SimulatedCamera::coolerOn() {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    requireCooler();
    return cooler_->coolerOn();
}

void SimulatedCamera::setCoolerOn(bool on) {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    requireCooler();
    if (cooler_->coolerOn() == on) return;
    cooler_->setCoolerOn(on, seconds(now));
    keepCoolerState(lock, now);
}

double SimulatedCamera::coolerPower() {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    if (!settings_.canGetCoolerPower)
        throw DispatchError(L"This camera does not report its cooler power (CanGetCoolerPower is false).");
    return cooler_->power(seconds(now));
}

double SimulatedCamera::setPoint() {
    Lock lock(mutex_);
    requireConnected(Clock::now());
    requireCooler();
    return cooler_->setPoint();
}

void SimulatedCamera::setSetPoint(double celsius) {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    requireCooler();
    if (!(celsius >= kMinSetPoint && celsius <= kMaxSetPoint))
        throw DispatchError(L"SetCCDTemperature must be between " + numberText(kMinSetPoint) + L" and " +
                            numberText(kMaxSetPoint) + L" \u00B0C; " + numberText(celsius) + L" was given.");
    if (cooler_->setPoint() == celsius) return;
    cooler_->setSetPoint(celsius, seconds(now));
    keepCoolerState(lock, now);
}

// ---- guiding ----

void SimulatedCamera::pulseGuide(int32_t direction, int32_t milliseconds) {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    if (!settings_.canPulseGuide)
        throw DispatchError(L"This camera has no guide port (CanPulseGuide is false): guide through the mount "
                            L"instead.");
    driver::checkGuidePulse(direction, milliseconds, kMaxPulseMs);
    guide_.pulse(static_cast<sim::GuideDirection>(direction), milliseconds / 1000.0, seconds(now));
}

bool SimulatedCamera::isPulseGuiding() {
    Lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    requireConnected(now);
    return guide_.isGuiding(seconds(now));
}

// ---- setup ----

void SimulatedCamera::setupDialog() {
    // The prompts run without the lock: the user may take minutes, and the
    // camera keeps answering meanwhile.
    Settings settings = loadSettings(profile_);
    if (!editSettings(settings)) return;
    LSTATUS status = storeSettings(profile_, settings);
    if (status != ERROR_SUCCESS)
        throw DispatchError(L"The settings could not be saved in the driver profile (registry error " +
                            std::to_wstring(status) + L"); check that the registry store is writable.");
}

}  // namespace simulator

// The library serves the simulated camera, entered among the camera drivers.
const driver::ServedClass &driver::servedClass() {
    static const ServedClass served = {simulator::kCameraClsid, simulator::kCameraProgId,
                                       simulator::kCameraDescription, "Camera",
                                       &classObject<simulator::SimulatedCamera>};
    return served;
}
