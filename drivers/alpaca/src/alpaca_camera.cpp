#include "alpaca_camera.h"

#include <cmath>
#include <new>

#include "platform/shared_array.h"
#include "platform/strings.h"
#include "setup_dialog.h"

namespace alpaca_driver {
namespace {

using platform::DispatchError;
using platform::fromUtf8;

// Beyond any sensor made: a larger figure from a server is a broken one.
constexpr int32_t kLargestChipSide = 1 << 20;

std::wstring driverInfoText() {
    return L"Vantry Alpaca client: operates a camera that an Alpaca server publishes (HTTP and JSON, images in the "
           L"binary form where the server offers it).";
}

const char *frameMember(FrameValue which) {
    switch (which) {
    case FrameValue::BinX: return "binx";
    case FrameValue::BinY: return "biny";
    case FrameValue::StartX: return "startx";
    case FrameValue::StartY: return "starty";
    case FrameValue::NumX: return "numx";
    case FrameValue::NumY: return "numy";
    }
    return "numx";
}

const char *frameField(FrameValue which) {
    switch (which) {
    case FrameValue::BinX: return "BinX";
    case FrameValue::BinY: return "BinY";
    case FrameValue::StartX: return "StartX";
    case FrameValue::StartY: return "StartY";
    case FrameValue::NumX: return "NumX";
    case FrameValue::NumY: return "NumY";
    }
    return "NumX";
}

std::string boolText(bool value) { return value ? "true" : "false"; }

bool isNotImplemented(const DispatchError &e) { return e.scode() == static_cast<HRESULT>(0x80040000u | kNotImplemented); }

}  // namespace

AlpacaCamera::AlpacaCamera(driver::Profile profile)
    : CameraDriver({fromUtf8(kDescription), driverInfoText(), fromUtf8(kDescription)}), profile_(std::move(profile)) {}

AlpacaCamera::~AlpacaCamera() = default;

// ---- the link ----

std::shared_ptr<AlpacaDevice> AlpacaCamera::device() {
    Lock lock(mutex_);
    if (!device_) driver::throwNotConnected();
    if (broken_) throw *broken_;
    return device_;
}

template <typename Call>
auto AlpacaCamera::onDevice(Call &&call) {
    std::shared_ptr<AlpacaDevice> d = device();
    try {
        return call(*d);
    } catch (const DispatchError &e) {
        // A server that stopped answering is not asked again: the next
        // member would wait as long once more.
        if (e.scode() == kNetFailure) {
            Lock lock(mutex_);
            if (device_ == d && !broken_) broken_ = e;
        }
        throw;
    }
}

bool AlpacaCamera::connected() {
    std::shared_ptr<AlpacaDevice> d;
    {
        Lock lock(mutex_);
        if (!device_) return false;
        if (broken_) return true;
        d = device_;
    }
    try {
        return onDevice([](AlpacaDevice &dev) { return dev.getBool("connected"); });
    } catch (const DispatchError &e) {
        if (e.scode() == kNetFailure) return true;
        throw;
    }
}

std::optional<std::wstring> AlpacaCamera::wrongDevice(const Settings &settings) {
    std::vector<ConfiguredDevice> devices;
    try {
        devices = configuredDevices(settings.server, settings.timeouts);
    } catch (const DispatchError &) {
        return std::nullopt;
    }
    std::wstring offered;
    for (const ConfiguredDevice &d : devices) {
        if (d.type != "Camera" && d.type != "camera") continue;
        if (d.number == settings.deviceNumber) return std::nullopt;
        offered += (offered.empty() ? L"" : L", ") + std::to_wstring(d.number) + L" (\"" + fromUtf8(d.name) + L"\")";
    }
    return L"The Alpaca server at " + fromUtf8(settings.server.text()) + L" has no camera number " +
           std::to_wstring(settings.deviceNumber) +
           (offered.empty() ? std::wstring(L"; it offers no camera at all")
                            : L"; its cameras are " + offered + L". Set DeviceNumber (vantry-host profile " +
                                  fromUtf8(kProgId) + L" DeviceNumber=N) or choose the camera in the driver's "
                                  L"setup dialog") +
           L".";
}

void AlpacaCamera::setConnected(bool connect) {
    std::shared_ptr<AlpacaDevice> old;
    bool oldBroken = false;
    {
        Lock lock(mutex_);
        if (connect && device_ && !broken_) return;
        old = std::move(device_);
        oldBroken = broken_.has_value();
        device_.reset();
        broken_.reset();
        pixels_.reset();
        planes_.reset();
    }
    // The server's camera is let go, unless the server is the reason the
    // link ends: a server that stopped answering is not waited for again.
    if (old && !oldBroken && !connect) old->put("connected", {{"Connected", "false"}});
    if (!connect) return;

    const Settings settings = loadSettings(profile_);
    auto d = std::make_shared<AlpacaDevice>(settings);
    try {
        d->put("connected", {{"Connected", "true"}});
    } catch (const DispatchError &e) {
        // A server that has no such device answers HTTP 400 or 404.
        if (isHttpFailure(e.scode()))
            if (auto wrong = wrongDevice(settings)) throw DispatchError(*wrong);
        throw;
    }
    Facts facts = readFacts(*d);
    const int32_t numX = d->getInt("numx"), numY = d->getInt("numy");

    Lock lock(mutex_);
    device_ = std::move(d);
    broken_.reset();
    facts_ = std::move(facts);
    numX_ = numX;
    numY_ = numY;
    exposures_ = imageOf_ = 0;
    forgetLastExposure();
}

AlpacaCamera::Facts AlpacaCamera::readFacts(AlpacaDevice &d) {
    Facts f;
    // What a camera may lack: the member then fails with the server's word.
    auto optional = [&](driver::CameraMember member, auto read) {
        try {
            read();
        } catch (const DispatchError &e) {
            if (!isNotImplemented(e)) throw;
            f.missing.emplace(member, e);
        }
    };
    // A capability the server does not report is one the camera lacks.
    auto can = [&](const char *member) {
        try {
            return d.getBool(member);
        } catch (const DispatchError &e) {
            if (isNotImplemented(e)) return false;
            throw;
        }
    };
    f.capabilities.hasShutter = can("hasshutter");
    f.capabilities.canAbortExposure = can("canabortexposure");
    f.capabilities.canStopExposure = can("canstopexposure");
    f.capabilities.canSetCcdTemperature = can("cansetccdtemperature");
    f.capabilities.canGetCoolerPower = can("cangetcoolerpower");
    f.capabilities.canPulseGuide = can("canpulseguide");

    driver::SensorFacts &s = f.sensor;
    s.cameraXSize = d.getInt("cameraxsize");
    s.cameraYSize = d.getInt("cameraysize");
    if (s.cameraXSize <= 0 || s.cameraYSize <= 0 || s.cameraXSize > kLargestChipSide || s.cameraYSize > kLargestChipSide)
        throw d.badAnswer("cameraxsize", "the chip's size " + std::to_string(s.cameraXSize) + " x " +
                                             std::to_string(s.cameraYSize) + " is no camera's");
    const int32_t maxBinX = d.getInt("maxbinx"), maxBinY = d.getInt("maxbiny");
    if (maxBinX < 1 || maxBinY < 1 || maxBinX > 32767 || maxBinY > 32767)
        throw d.badAnswer("maxbinx", "the largest binning " + std::to_string(maxBinX) + " x " +
                                         std::to_string(maxBinY) + " is no camera's");
    s.maxBinX = static_cast<int16_t>(maxBinX);
    s.maxBinY = static_cast<int16_t>(maxBinY);
    optional(driver::kPixelSizeX, [&] { s.pixelSizeX = d.getDouble("pixelsizex"); });
    optional(driver::kPixelSizeY, [&] { s.pixelSizeY = d.getDouble("pixelsizey"); });
    optional(driver::kElectronsPerAdu, [&] { s.electronsPerAdu = d.getDouble("electronsperadu"); });
    optional(driver::kFullWellCapacity, [&] { s.fullWellCapacity = d.getDouble("fullwellcapacity"); });
    optional(driver::kExposureMin, [&] { s.exposureMin = d.getDouble("exposuremin"); });
    optional(driver::kExposureMax, [&] { s.exposureMax = d.getDouble("exposuremax"); });
    optional(driver::kExposureResolution, [&] { s.exposureResolution = d.getDouble("exposureresolution"); });
    optional(driver::kMaxAdu, [&] { f.maxAdu = d.getInt("maxadu"); });
    // Without a name of its own the camera goes by the driver's.
    optional(driver::kName, [&] { f.name = fromUtf8(d.getString("name")); });
    f.missing.erase(driver::kName);
    return f;
}

std::wstring AlpacaCamera::name() {
    Lock lock(mutex_);
    return device_ && !facts_.name.empty() ? facts_.name : fromUtf8(kDescription);
}

void AlpacaCamera::checkReported(driver::CameraMember member) {
    Lock lock(mutex_);
    if (!device_) return;
    const auto it = facts_.missing.find(member);
    if (it != facts_.missing.end()) throw it->second;
}

driver::CameraCapabilities AlpacaCamera::capabilities() {
    device();
    Lock lock(mutex_);
    return facts_.capabilities;
}

driver::SensorFacts AlpacaCamera::sensor() {
    device();
    Lock lock(mutex_);
    return facts_.sensor;
}

int32_t AlpacaCamera::maxAdu() {
    device();
    Lock lock(mutex_);
    return facts_.maxAdu;
}

// ---- sub-frame and exposure ----

int32_t AlpacaCamera::frameValue(FrameValue which) {
    const int32_t value = onDevice([&](AlpacaDevice &d) { return d.getInt(frameMember(which)); });
    Lock lock(mutex_);
    if (which == FrameValue::NumX) numX_ = value;
    if (which == FrameValue::NumY) numY_ = value;
    return value;
}

void AlpacaCamera::setFrameValue(FrameValue which, int32_t value) {
    onDevice([&](AlpacaDevice &d) { d.put(frameMember(which), {{frameField(which), std::to_string(value)}}); });
    Lock lock(mutex_);
    if (which == FrameValue::NumX) numX_ = value;
    if (which == FrameValue::NumY) numY_ = value;
}

CameraStatus AlpacaCamera::state() {
    return onDevice([](AlpacaDevice &d) {
        const int32_t state = d.getInt("camerastate");
        if (state < 0 || state > 5) throw d.badAnswer("camerastate", "the state " + std::to_string(state) + " is none of 0 to 5");
        return static_cast<CameraStatus>(state);
    });
}

void AlpacaCamera::startExposure(double seconds, bool light) {
    const auto started = std::chrono::system_clock::now();
    onDevice([&](AlpacaDevice &d) {
        d.put("startexposure", {{"Duration", driver::formatReal(seconds)}, {"Light", boolText(light)}});
    });
    Lock lock(mutex_);
    ++exposures_;
    exposureX_ = numX_;
    exposureY_ = numY_;
    recordExposureStart(seconds, started);
}

void AlpacaCamera::stopExposure() {
    onDevice([](AlpacaDevice &d) { d.put("stopexposure"); });
}

void AlpacaCamera::abortExposure() {
    onDevice([](AlpacaDevice &d) { d.put("abortexposure"); });
}

bool AlpacaCamera::imageReady() {
    return onDevice([](AlpacaDevice &d) { return d.getBool("imageready"); });
}

platform::UniqueSafeArray AlpacaCamera::imageArray() {
    std::lock_guard download(download_);
    int32_t expectedX = 0, expectedY = 0;
    {
        Lock lock(mutex_);
        if (device_ && !broken_ && imageOf_ == exposures_ && exposures_ > 0) {
            if (pixels_) {
                platform::UniqueSafeArray array = driver::FramePixels::handOut(pixels_);
                if (!array.get()) throw DispatchError(L"Not enough memory to hand over the image.", E_OUTOFMEMORY);
                return array;
            }
            if (planes_) {
                const SAFEARRAYBOUND bounds[3] = {{static_cast<ULONG>(planesShape_.numX), 0},
                                                  {static_cast<ULONG>(planesShape_.numY), 0},
                                                  {static_cast<ULONG>(planesShape_.planes), 0}};
                return platform::UniqueSafeArray(
                    platform::SafeArrayCreateOver(VT_I4, 3, bounds, planes_->data(), planes_));
            }
        }
        expectedX = exposureX_;
        expectedY = exposureY_;
    }
    return onDevice([&](AlpacaDevice &d) { return fetchImage(d, expectedX, expectedY); });
}

platform::UniqueSafeArray AlpacaCamera::fetchImage(AlpacaDevice &d, int32_t expectedX, int32_t expectedY) {
    uint64_t serial;
    std::shared_ptr<driver::FramePixels> reusable;
    size_t chipPixels;
    {
        Lock lock(mutex_);
        serial = exposures_;
        reusable = std::move(pixels_);
        planes_.reset();
        chipPixels = static_cast<size_t>(facts_.sensor.cameraXSize) * static_cast<size_t>(facts_.sensor.cameraYSize);
    }
    // The largest answer an image of the chip can need: three planes of
    // 8-byte elements in the binary form, or of numbers in JSON.
    const size_t maxBytes = (64u << 10) + chipPixels * 3 * 12;
    HttpAnswer answer = d.getImage(maxBytes, std::move(imageBody_));
    // Kept for the next download however this one ends (download_ is held).
    struct KeepBody {
        std::string &keep;
        std::string &body;
        ~KeepBody() { keep = std::move(body); }
    } keepBody{imageBody_, answer.body};
    if (answer.status != 200) throw d.httpFailure("imagearray", answer);

    ImageShape shape;
    std::shared_ptr<driver::FramePixels> pixels;
    std::shared_ptr<std::vector<int32_t>> planes;
    auto allocate = [&](const ImageShape &s) -> int32_t * {
        if (s.rank == 2) {
            pixels = driver::reuseOrAllocate(std::move(reusable), s.numX, s.numY);
            return pixels->data();
        }
        planes = std::make_shared<std::vector<int32_t>>(s.pixelCount());
        return planes->data();
    };
    auto checkSize = [&](const ImageShape &s) {
        if (expectedX > 0 && expectedY > 0 && (s.numX != expectedX || s.numY != expectedY))
            throw DispatchError(L"The image the Alpaca server sent is " + std::to_wstring(s.numX) + L" x " +
                                std::to_wstring(s.numY) + L" pixels, not the " + std::to_wstring(expectedX) + L" x " +
                                std::to_wstring(expectedY) + L" sub-frame this exposure asked for (from " + d.where() +
                                L"): another client may have changed the camera's sub-frame or binning.");
    };
    try {
        const auto *body = reinterpret_cast<const uint8_t *>(answer.body.data());
        if (answer.contentType == "application/imagebytes") {
            const ImageBytesLayout layout = inspectImageBytes(body, answer.body.size());
            if (layout.error.number != 0) throw alpacaFailure(layout.error.number, layout.error.message, d.where());
            shape = layout.shape;
            checkSize(shape);
            decodeImageBytes(layout, allocate(shape));
        } else {
            std::vector<int32_t> values;
            const JsonImage image = decodeJsonImage(answer.body.data(), answer.body.size(), values);
            if (image.error.number != 0) throw alpacaFailure(image.error.number, image.error.message, d.where());
            shape = image.shape;
            checkSize(shape);
            transposeToPixels(values.data(), shape, allocate(shape));
        }
    } catch (const ImageError &e) {
        throw d.badAnswer("imagearray", e.what());
    } catch (const std::bad_alloc &) {
        throw DispatchError(L"Not enough memory for the image: choose a smaller sub-frame or more binning.",
                            E_OUTOFMEMORY);
    }

    Lock lock(mutex_);
    imageOf_ = serial;
    if (pixels) {
        pixels_ = pixels;
        platform::UniqueSafeArray array = driver::FramePixels::handOut(pixels);
        if (!array.get()) throw DispatchError(L"Not enough memory to hand over the image.", E_OUTOFMEMORY);
        return array;
    }
    planes_ = planes;
    planesShape_ = shape;
    const SAFEARRAYBOUND bounds[3] = {{static_cast<ULONG>(shape.numX), 0},
                                      {static_cast<ULONG>(shape.numY), 0},
                                      {static_cast<ULONG>(shape.planes), 0}};
    return platform::UniqueSafeArray(platform::SafeArrayCreateOver(VT_I4, 3, bounds, planes->data(), planes));
}

// ---- cooling and guiding ----

double AlpacaCamera::ccdTemperature() {
    return onDevice([](AlpacaDevice &d) { return d.getDouble("ccdtemperature"); });
}

double AlpacaCamera::heatSinkTemperature() {
    return onDevice([](AlpacaDevice &d) { return d.getDouble("heatsinktemperature"); });
}

bool AlpacaCamera::coolerOn() {
    return onDevice([](AlpacaDevice &d) { return d.getBool("cooleron"); });
}

void AlpacaCamera::setCoolerOn(bool on) {
    onDevice([&](AlpacaDevice &d) { d.put("cooleron", {{"CoolerOn", boolText(on)}}); });
}

double AlpacaCamera::coolerPower() {
    return onDevice([](AlpacaDevice &d) { return d.getDouble("coolerpower"); });
}

double AlpacaCamera::setPoint() {
    return onDevice([](AlpacaDevice &d) { return d.getDouble("setccdtemperature"); });
}

void AlpacaCamera::setSetPoint(double celsius) {
    onDevice([&](AlpacaDevice &d) {
        d.put("setccdtemperature", {{"SetCCDTemperature", driver::formatReal(celsius)}});
    });
}

void AlpacaCamera::pulseGuide(int32_t direction, int32_t milliseconds) {
    onDevice([&](AlpacaDevice &d) {
        d.put("pulseguide", {{"Direction", std::to_string(direction)}, {"Duration", std::to_string(milliseconds)}});
    });
}

bool AlpacaCamera::isPulseGuiding() {
    return onDevice([](AlpacaDevice &d) { return d.getBool("ispulseguiding"); });
}

// ---- setup ----

void AlpacaCamera::setupDialog() {
    Settings settings = loadSettings(profile_);
    if (!editSettings(settings)) return;
    const LSTATUS status = storeSettings(profile_, settings);
    if (status != ERROR_SUCCESS)
        throw DispatchError(L"The settings could not be saved in the driver profile (registry error " +
                            std::to_wstring(status) + L"); check that the registry store is writable.");
}

}  // namespace alpaca_driver

// The library serves the Alpaca client, entered among the camera drivers.
const driver::ServedClass &driver::servedClass() {
    static const ServedClass served = {alpaca_driver::kCameraClsid, alpaca_driver::kProgId,
                                       alpaca_driver::kDescription, "Camera",
                                       &classObject<alpaca_driver::AlpacaCamera>};
    return served;
}
