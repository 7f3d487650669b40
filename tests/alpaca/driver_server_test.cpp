// The driver against vantry-alpaca serving the simulated camera, compared
// with the simulated camera driven directly in this process: what the
// plug-in asks of a camera (chip, binning, sub-frames, exposures, read-out
// pixel for pixel, cooling, guide pulses, abort) gives the same through
// both. And the server's faults: killed during an exposure, frozen, asked
// for a camera it does not have.
#include <chrono>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "platform/strings.h"
#include "server_process.h"

namespace alpacatest {
namespace {

using simtest::boolArg;
using simtest::doubleArg;
using simtest::longArg;
using testing::HasSubstr;

class ServerTest : public AlpacaDriverTest {
protected:
    ServerTest() { RegisterLibrary("libVantrySimulator.so", simulatorLibrary_); }
    void SetUp() override {
        server_ = std::make_unique<ServerProcess>();
        ASSERT_TRUE(server_->Running()) << server_->Problem();
        Configure(server_->Port(), {{"CallTimeout", "2"}});
    }
    void TearDown() override { server_.reset(); }

    // The driver and the simulated camera, both connected.
    std::pair<simtest::CameraClient, simtest::CameraClient> BothConnected() {
        simtest::CameraClient alpaca = NewCamera();
        objects_.push_back(CreateByProgId(L"VantrySim.Camera"));
        simtest::CameraClient direct(objects_.back().get());
        alpaca.connect();
        direct.connect();
        return {alpaca, direct};
    }

    platform::UniqueLibrary simulatorLibrary_;
    std::unique_ptr<ServerProcess> server_;
};

// A member's value as a number (or text) on both, or both failing alike.
void ExpectSameValue(const simtest::CameraClient &alpaca, const simtest::CameraClient &direct, const wchar_t *member) {
    simtest::CallResult a = alpaca.get(member), d = direct.get(member);
    const std::string name = platform::toUtf8(member);
    ASSERT_EQ(a.ok(), d.ok()) << name << ": " << FailureOf(a) << " / " << FailureOf(d);
    if (!a.ok()) {
        EXPECT_THAT(FailureOf(a), HasSubstr(FailureOf(d))) << name;
        return;
    }
    VARIANT av, dv;
    VariantInit(&av);
    VariantInit(&dv);
    ASSERT_EQ(VariantChangeType(&av, a.value.get(), 0, VT_R8), S_OK) << name;
    ASSERT_EQ(VariantChangeType(&dv, d.value.get(), 0, VT_R8), S_OK) << name;
    EXPECT_EQ(av.dblVal, dv.dblVal) << name;
}

TEST_F(ServerTest, ChipAndCapabilitiesAreTheSimulatedCamerasOwn) {
    auto [alpaca, direct] = BothConnected();
    for (const wchar_t *member :
         {L"CameraXSize", L"CameraYSize", L"MaxBinX", L"MaxBinY", L"MaxADU", L"PixelSizeX", L"PixelSizeY",
          L"ElectronsPerADU", L"FullWellCapacity", L"ExposureMin", L"ExposureMax", L"ExposureResolution",
          L"HasShutter", L"CanAbortExposure", L"CanStopExposure", L"CanSetCCDTemperature", L"CanGetCoolerPower",
          L"CanPulseGuide", L"CanAsymmetricBin", L"BinX", L"BinY", L"StartX", L"StartY", L"NumX", L"NumY",
          L"CameraState", L"ImageReady", L"CoolerOn", L"IsPulseGuiding"})
        ExpectSameValue(alpaca, direct, member);
}

TEST_F(ServerTest, FramesArePixelForPixelTheSimulatedCamerasOwn) {
    auto [alpaca, direct] = BothConnected();
    struct Frame {
        int bin, startX, startY, numX, numY;
        double seconds;
        bool light;
    };
    // A binned light sub-frame and a full-frame dark, in this order on both
    // (each camera numbers its exposures, and its noise follows the number).
    for (const Frame &f : {Frame{2, 10, 20, 300, 200, 0.2, true}, Frame{1, 0, 0, 1391, 1039, 0.1, false}}) {
        for (const simtest::CameraClient *camera : {&alpaca, &direct}) {
            camera->set(L"BinX", longArg(f.bin));
            camera->set(L"BinY", longArg(f.bin));
            camera->set(L"StartX", longArg(f.startX));
            camera->set(L"StartY", longArg(f.startY));
            camera->set(L"NumX", longArg(f.numX));
            camera->set(L"NumY", longArg(f.numY));
        }
        const simtest::Image a = alpaca.expose(f.seconds, f.light);
        const simtest::Image d = direct.expose(f.seconds, f.light);
        ASSERT_EQ(a.width, f.numX);
        ASSERT_EQ(a.height, f.numY);
        ASSERT_EQ(d.width, f.numX);
        EXPECT_TRUE(a.pixels == d.pixels) << "bin " << f.bin << ", " << f.numX << " x " << f.numY;
        ExpectSameValue(alpaca, direct, L"LastExposureDuration");
    }
}

TEST_F(ServerTest, WhatTheCameraRefusesFailsAsAnInvalidValue) {
    auto [alpaca, direct] = BothConnected();
    // The server checks some values itself, in its own words; the failure
    // is the invalid-value answer, with the server's message.
    auto both = [&](auto call) {
        const std::string a = FailureOf(call(alpaca)), d = FailureOf(call(direct));
        ASSERT_FALSE(d.empty());
        EXPECT_THAT(a, HasSubstr("(Alpaca error 0x401, invalid value, from camera 0 at 127.0.0.1:"));
        EXPECT_GT(a.find(" (Alpaca error"), 10u) << "the server's message comes first: " << a;
    };
    both([](const simtest::CameraClient &c) { return c.put(L"BinX", longArg(9)); });
    both([](const simtest::CameraClient &c) { return c.put(L"SetCCDTemperature", doubleArg(-100)); });
    both([](const simtest::CameraClient &c) { return c.call(L"PulseGuide", {longArg(7), longArg(100)}); });
    both([](const simtest::CameraClient &c) {
        c.set(L"NumX", longArg(5000));
        return c.call(L"StartExposure", {doubleArg(0.1), boolArg(true)});
    });
}

TEST_F(ServerTest, CoolingGuidingAndAbortActOnTheCamera) {
    auto [alpaca, direct] = BothConnected();
    for (const simtest::CameraClient *camera : {&alpaca, &direct}) {
        camera->set(L"SetCCDTemperature", doubleArg(-10));
        camera->set(L"CoolerOn", boolArg(true));
    }
    ExpectSameValue(alpaca, direct, L"CoolerOn");
    ExpectSameValue(alpaca, direct, L"SetCCDTemperature");
    // Both cool at the same rate from the same start, a moment apart.
    EXPECT_NEAR(alpaca.getDouble(L"CCDTemperature"), direct.getDouble(L"CCDTemperature"), 2.0);
    EXPECT_NEAR(alpaca.getDouble(L"CoolerPower"), direct.getDouble(L"CoolerPower"), 20.0);

    for (const simtest::CameraClient *camera : {&alpaca, &direct}) {
        camera->invoke(L"PulseGuide", {longArg(0), longArg(60000)});
        EXPECT_TRUE(camera->getBool(L"IsPulseGuiding"));
    }

    for (const simtest::CameraClient *camera : {&alpaca, &direct}) {
        camera->invoke(L"StartExposure", {doubleArg(30), boolArg(true)});
        EXPECT_EQ(camera->getLong(L"CameraState"), 2);   // exposing
        camera->invoke(L"AbortExposure");
    }
    ExpectSameValue(alpaca, direct, L"CameraState");
    ExpectSameValue(alpaca, direct, L"ImageReady");
}

TEST_F(ServerTest, AServerKilledDuringAnExposureFailsItsReadout) {
    simtest::CameraClient camera = NewCamera();
    camera.connect();
    camera.invoke(L"StartExposure", {doubleArg(30), boolArg(true)});
    server_->Kill();
    const std::string failure = FailureOf(camera.get(L"ImageReady"));
    EXPECT_THAT(failure, HasSubstr("cannot be reached"));
    EXPECT_EQ(FailureOf(camera.get(L"ImageArray")), failure);
}

TEST_F(ServerTest, AFrozenServerFailsTheCallInsteadOfHangingIt) {
    simtest::CameraClient camera = NewCamera();
    camera.connect();
    camera.invoke(L"StartExposure", {doubleArg(30), boolArg(true)});
    server_->Freeze();
    const std::string failure = FailureOf(camera.get(L"ImageReady"));
    EXPECT_THAT(failure, HasSubstr("did not answer in time"));
    EXPECT_EQ(FailureOf(camera.get(L"CameraState")), failure);
    server_->Thaw();
    // Linked again, the camera answers; the exposure is still its own.
    camera.set(L"Connected", boolArg(true));
    EXPECT_EQ(camera.getLong(L"CameraState"), 2);
    camera.invoke(L"AbortExposure");
}

TEST_F(ServerTest, AWrongDeviceNumberNamesTheServersCameras) {
    Configure(server_->Port(), {{"DeviceNumber", "4"}});
    simtest::CameraClient camera = NewCamera();
    const std::string failure = FailureOf(camera.put(L"Connected", boolArg(true)));
    EXPECT_THAT(failure, HasSubstr("has no camera number 4; its cameras are 0"));
}

}  // namespace
}  // namespace alpacatest
