// The camera driver as an automation object, written once for every camera
// driver: the member table, argument and flag checks, the identity and
// capability members, the last exposure's record, and the "not connected"
// refusal. A driver derives from CameraDriver and supplies only its device
// hooks; members it never reports it names, with the reason, when it is
// constructed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "driver_common/camera_members.h"
#include "driver_common/driver_module.h"
#include "platform/dispatch_object.h"
#include "platform/raii.h"

namespace driver {

// What the camera can do, as the Can*/Has* members report it.
struct CameraCapabilities {
    bool hasShutter = false;
    bool canAbortExposure = false;
    bool canStopExposure = false;
    bool canSetCcdTemperature = false;
    bool canGetCoolerPower = false;
    bool canPulseGuide = false;
};

// The sensor and exposure limits of the connected camera.
struct SensorFacts {
    int32_t cameraXSize = 0;
    int32_t cameraYSize = 0;
    double pixelSizeX = 0.0;
    double pixelSizeY = 0.0;
    int16_t maxBinX = 1;
    int16_t maxBinY = 1;
    double electronsPerAdu = 0.0;
    double fullWellCapacity = 0.0;
    double exposureMin = 0.0;
    double exposureMax = 0.0;
    double exposureResolution = 0.0;
};

// The refusal every member of a disconnected camera answers with.
[[noreturn]] void throwNotConnected();

// What the driver says of itself, before any connection.
struct DriverIdentity {
    std::wstring description;
    std::wstring driverInfo;
    std::wstring name;
};

class CameraDriver : public platform::DispatchObject {
public:
    // Members this driver never reports, each with the reason the client
    // is given; they are refused whether connected or not.
    using Unreported = std::map<CameraMember, std::wstring>;

protected:
    explicit CameraDriver(DriverIdentity identity, Unreported unreported = {});
    ~CameraDriver() override;

    // The device hooks.
    virtual bool connected() = 0;
    virtual void setConnected(bool connect) = 0;
    virtual void setupDialog() = 0;

    // The identity's name, unless the driver knows better.
    virtual std::wstring name();
    // Asked before a read-only member is answered: a driver that learns only
    // when it connects which members its camera lacks throws the camera's
    // reason here. Does nothing by default.
    virtual void checkReported(CameraMember member);
    // Each throws (usually throwNotConnected) unless connected.
    virtual CameraCapabilities capabilities() = 0;
    virtual SensorFacts sensor() = 0;
    // Apart, as a device may be unable to tell it while telling the rest.
    virtual int32_t maxAdu() = 0;

    virtual int32_t frameValue(FrameValue which) = 0;
    virtual void setFrameValue(FrameValue which, int32_t value) = 0;

    virtual CameraStatus state() = 0;
    virtual void startExposure(double seconds, bool light) = 0;
    virtual void stopExposure() = 0;
    virtual void abortExposure() = 0;
    virtual bool imageReady() = 0;
    // A fresh copy of the last image: NumX x NumY, VT_I4, lower bounds 0.
    virtual platform::UniqueSafeArray imageArray() = 0;

    virtual double ccdTemperature() = 0;
    // Only asked when the driver reports it.
    virtual double heatSinkTemperature();
    virtual bool coolerOn() = 0;
    virtual void setCoolerOn(bool on) = 0;
    virtual double coolerPower() = 0;
    virtual double setPoint() = 0;
    virtual void setSetPoint(double celsius) = 0;

    virtual void pulseGuide(int32_t direction, int32_t milliseconds) = 0;
    virtual bool isPulseGuiding() = 0;

    // What LastExposureDuration and LastExposureStartTime answer: a driver
    // records each exposure it starts, and its length when it ends early;
    // it forgets them when a connection starts afresh.
    void recordExposureStart(double seconds, std::chrono::system_clock::time_point start);
    void recordExposureDuration(double seconds);
    void forgetLastExposure();

    const std::vector<platform::DispatchMember> &members() const final;
    void invoke(DISPID id, WORD flags, const platform::Arguments &args, VARIANT *result) final;

private:
    bool invokeCommand(DISPID id, WORD flags, const platform::Arguments &args, VARIANT *result);
    bool invokeState(DISPID id, VARIANT *result);
    void invokeDescription(DISPID id, VARIANT *result);

    double lastExposureDuration();
    std::string lastExposureStartTime();

    // Part of the base, so destroyed after the driver's own members: the
    // library stays loaded until the device (and its threads) are gone.
    LiveCount alive_;
    const DriverIdentity identity_;
    const Unreported unreported_;

    std::mutex lastExposureMutex_;
    std::optional<double> lastDuration_;
    std::string lastStartTime_;   // UTC, "yyyy-MM-ddTHH:mm:ss"
};

}  // namespace driver
