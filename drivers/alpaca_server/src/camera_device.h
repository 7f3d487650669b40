// One published camera: its driver, created by ProgID through the platform
// and called through the automation client as the plug-in calls it, and the
// lock that serialises every call into it. Devices share nothing, so a slow
// camera never holds up another.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "camera_api.h"
#include "platform/oleauto.h"

class CCameraClient;

namespace alpaca_server {

class PreparedImage;
struct WireBuffer;

// What a member answered: a value (or none, for a PUT) or an error number
// with its text.
struct Reply {
    int32_t error = 0;
    std::string message;
    std::optional<nlohmann::json> value;
};

// The last image, held as the driver handed it over: its pixels stay valid
// for as long as this lives, without the device's lock.
class HeldImage {
public:
    HeldImage(platform::UniqueVariant array, std::size_t numX, std::size_t numY);
    ~HeldImage();
    HeldImage(const HeldImage &) = delete;
    HeldImage &operator=(const HeldImage &) = delete;

    const int32_t *pixels() const { return pixels_; }  // x fastest
    std::size_t numX() const { return numX_; }
    std::size_t numY() const { return numY_; }

private:
    platform::UniqueVariant array_;
    const int32_t *pixels_ = nullptr;
    std::size_t numX_, numY_;
};

class CameraDevice {
public:
    // Creates the driver; throws std::runtime_error with the client's text
    // when it cannot be created.
    explicit CameraDevice(std::string progId);
    ~CameraDevice();
    CameraDevice(const CameraDevice &) = delete;
    CameraDevice &operator=(const CameraDevice &) = delete;

    const std::string &progId() const { return progId_; }
    // The driver's Name, read once at creation (the ProgID when it has none).
    const std::string &name() const { return name_; }
    // A UUID-shaped identity, the same for this ProgID on this computer
    // every time the server starts.
    const std::string &uniqueId() const { return uniqueId_; }

    Reply handle(const DeviceRequest &request);
    // The last image in the wire's form, or the error that stands for it.
    // The wire form is prepared once per exposure, as soon as a client sees
    // ImageReady true (or at the first request for the image), and kept
    // until the next PUT to this device, or until ImageReady is seen false:
    // one prepared image per device.
    std::variant<Reply, std::shared_ptr<const PreparedImage>> image();
    // At exit: stops a running exposure (abort, else stop) and disconnects;
    // true when an exposure was stopped.
    bool shutdown();

private:
    Reply handleLocked(const DeviceRequest &request);
    // A failure the driver reported (text: what the client threw).
    Reply driverFailure(const MemberSpec &member, const char *text);
    std::optional<Reply> checkPut(const DeviceRequest &request);
    nlohmann::json read(const wchar_t *member, ValueKind kind);
    void write(const wchar_t *member, ValueKind kind, const PutValue &value);
    Reply deviceState();
    std::optional<Reply> refuseUnlessConnected();
    // Starts preparing the driver's image unless it is prepared or being
    // prepared already; the error when the driver's image cannot be had.
    std::optional<Reply> prepareImageLocked();
    void forgetImageLocked();

    const std::string progId_;
    std::string name_;
    std::string uniqueId_;
    std::mutex mutex_;
    std::unique_ptr<CCameraClient> client_;
    // The wire form of the last image (empty: none yet, or forgotten since),
    // made on a thread of its own so that the imageready answer does not
    // wait for it.
    std::shared_future<std::shared_ptr<PreparedImage>> prepared_;
    // The forgotten image's memory, for the next (at most one wire form's
    // memory per device, besides what requests still sending hold).
    std::unique_ptr<WireBuffer> spare_;
};

}  // namespace alpaca_server
