// Surroundings of the INDI bridge's end-to-end tests: a fresh registry with
// the bridge registered as regsvr registers it and configured for a test
// server, the bridge chosen for the imager slot, a camera object made the
// way the host makes it, and a second INDI client that watches what the
// device is asked to do.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog_recorder.h"
#include "test_environment.h"
#include "indi_server.h"
#include "indi_session.h"
#include "platform/platform.h"
#include "platform/library.h"
#include "vantry/cam_api.h"

namespace inditest {

inline constexpr const char *kProgId = "VantryIndi.Camera";
inline constexpr const char *kProfileKey = "Software\\ASCOM\\Camera Drivers\\VantryIndi.Camera";
inline constexpr const char *kSlotKey = "Software\\Software Bisque\\CCDSoft\\Quenby";

// The bridge's library, loaded from VANTRY_BIN_DIR and registered in the
// current registry through its DllRegisterServer.
class RegisteredBridge {
public:
    RegisteredBridge();
    bool Ok() const { return registered_; }

private:
    platform::UniqueLibrary library_;
    bool registered_ = false;
};

// The bridge's settings in its profile; an empty device means "the first
// CCD device the server offers".
void ConfigureBridge(int port, const std::string &device = "", const std::string &host = "127.0.0.1");
void ChooseBridgeForImager();

// Polls until done() or the time-out; true when done() became true.
bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds every = std::chrono::milliseconds(20));

// A second client of the test server, to see what the bridge made of a
// request: the property as the device last reported it.
class Observer {
public:
    explicit Observer(int port);
    std::optional<indi_bridge::Property> Get(const std::string &name) const;
    // Sends the device a request of its own, as another client would.
    void Send(const std::string &property, const std::vector<std::pair<std::string, bool>> &values);
    // Waits until the property satisfies `holds`; true when it did.
    bool WaitFor(const std::string &name, const std::function<bool(const indi_bridge::Property &)> &holds,
                 std::chrono::milliseconds timeout) const;

private:
    indi_bridge::IndiSession session_;
};

// The plug-in's camera object as the host calls it.
class HostCamera {
public:
    HostCamera();
    CCamAPIDll &operator*() const { return *camera_; }
    CCamAPIDll *operator->() const { return camera_.get(); }

    int Link();
    int ChipSize(int bin, int &width, int &height);
    ULONG FullDynamicRange();
    int NumBins();
    void SubFrame(int left, int top, int right, int bottom);
    int Start(double seconds, enumPictureType2 type = PICTURE_LIGHT);
    int IsComplete(int &complete);
    int End(bool early);
    int Readout(int width, int height, std::vector<uint16_t> &pixels);
    int Query(double &ccd, double &power, int &coolerOn, double &setPoint);
    int Regulate(bool on, double setPoint);
    int Relays(int xPlus, int xMinus, int yPlus, int yMinus);

    // Waits for the exposure to complete; the last call's result, or -1 on
    // time-out.
    int AwaitComplete(std::chrono::milliseconds timeout);

private:
    std::unique_ptr<CCamAPIDll> camera_;
};

// Registry, dialogs, bridge and camera object, against the server on `port`.
class BridgeTest : public fake::ComTest {
protected:
    explicit BridgeTest(int port) : port_(port) {}
    void SetUp() override;
    void TearDown() override;
    std::vector<fake::Box> Boxes() const { return dialogs_.Boxes(); }

    const int port_;
    fake::DialogRecorder dialogs_;
    RegisteredBridge bridge_;
    std::unique_ptr<HostCamera> camera_;
};

}  // namespace inditest
