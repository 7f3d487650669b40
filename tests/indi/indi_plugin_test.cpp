// The plug-in operating Debian's INDI CCD simulator through the bridge, the
// way the host does: link, expose and read out, bin and sub-frame, abort,
// cool, guide; and what the user sees when the server is missing or dies.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "indi_fixture.h"

namespace inditest {
namespace {

using namespace std::chrono_literals;
using indi_bridge::Property;
using indi_bridge::PropertyState;

constexpr int kSharedPort = 7624;    // this process's own network: the usual INDI port is free
constexpr int kNobodyPort = 7630;    // no server ever listens here
constexpr int kDoomedPort = 7640;    // a server that a test stops

// One server for the suite: starting the simulator and connecting the
// device once keeps the suite quick.
class IndiPluginTest : public BridgeTest {
protected:
    IndiPluginTest() : BridgeTest(kSharedPort) {}
    static void SetUpTestSuite() {
        EnterPrivateNetwork();   // the server refuses to start elsewhere, and SetUp says why
        server_ = std::make_unique<IndiServer>(kSharedPort);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        BridgeTest::SetUp();
        ASSERT_TRUE(server_->Running()) << server_->Problem();
        observer_ = std::make_unique<Observer>(kSharedPort);
    }
    void TearDown() override {
        BridgeTest::TearDown();
        observer_.reset();
    }

    void LinkOrFail() {
        ASSERT_EQ(camera_->Link(), 0) << (Boxes().empty() ? "" : Boxes().front().text);
        ASSERT_EQ((*camera_)->GetLinked(), 1);
    }

    // An exposure of the region the host sets, read out at its size.
    std::vector<uint16_t> Expose(double seconds, int bin, int left, int top, int right, int bottom) {
        int width = 0, height = 0;
        EXPECT_EQ(camera_->ChipSize(bin, width, height), 0);
        camera_->SubFrame(left, top, right, bottom);
        EXPECT_EQ(camera_->Start(seconds), 0);
        EXPECT_EQ(camera_->AwaitComplete(20s), 0) << "the image did not arrive";
        std::vector<uint16_t> pixels;
        EXPECT_EQ(camera_->Readout(right - left, bottom - top, pixels), 0);
        return pixels;
    }

    static std::unique_ptr<IndiServer> server_;
    std::unique_ptr<Observer> observer_;
};

std::unique_ptr<IndiServer> IndiPluginTest::server_;

TEST_F(IndiPluginTest, LinkReadsTheSimulatedChip) {
    LinkOrFail();
    int width = 0, height = 0;
    EXPECT_EQ(camera_->ChipSize(1, width, height), 0);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);
    EXPECT_EQ(camera_->FullDynamicRange(), 65535u);
    EXPECT_EQ(camera_->NumBins(), 4);   // CCD_BINNING's limit
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(IndiPluginTest, LightFrameComesBackWholeWithSensiblePixels) {
    LinkOrFail();
    const auto started = std::chrono::steady_clock::now();
    const std::vector<uint16_t> pixels = Expose(0.5, 1, 0, 0, 1280, 1024);
    // The simulator ends its exposures a little early, never by much.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms) << "an image came that was not exposed";
    ASSERT_EQ(pixels.size(), 1280u * 1024u);
    // The simulator without a star catalogue delivers its noise floor: a
    // spread of small values, nowhere near saturation.
    const auto [low, high] = std::minmax_element(pixels.begin(), pixels.end());
    EXPECT_LT(*low, *high) << "every pixel has the same value";
    EXPECT_LT(*high, 65535);
    double sum = 0;
    for (uint16_t p : pixels) sum += p;
    EXPECT_GT(sum / static_cast<double>(pixels.size()), 0.0);
    const auto frameType = observer_->Get("CCD_FRAME_TYPE");
    ASSERT_TRUE(frameType);
    EXPECT_TRUE(frameType->isOn("FRAME_LIGHT"));
    EXPECT_TRUE(Boxes().empty());
}

// Binned sub-frames reach the device in unbinned pixels, and come back at
// the binned size the host asked for.
TEST_F(IndiPluginTest, BinningAndSubFramesGiveTheRequestedRegion) {
    struct Case {
        int bin, left, top, right, bottom;
    };
    const Case cases[] = {
        {2, 0, 0, 640, 512},       // the whole chip, binned
        {1, 100, 50, 400, 250},    // a sub-frame
        {2, 10, 20, 110, 120},     // a binned sub-frame
        {4, 300, 250, 320, 256},   // up to the binned chip's far corner
    };
    LinkOrFail();
    for (const Case &c : cases) {
        SCOPED_TRACE("bin " + std::to_string(c.bin) + ", (" + std::to_string(c.left) + ", " + std::to_string(c.top) +
                     ") - (" + std::to_string(c.right) + ", " + std::to_string(c.bottom) + ")");
        const std::vector<uint16_t> pixels = Expose(0.05, c.bin, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(pixels.size(), static_cast<size_t>((c.right - c.left) * (c.bottom - c.top)));
        const auto binning = observer_->Get("CCD_BINNING");
        const auto frame = observer_->Get("CCD_FRAME");
        ASSERT_TRUE(binning && frame);
        EXPECT_EQ(binning->number("HOR_BIN"), c.bin);
        EXPECT_EQ(binning->number("VER_BIN"), c.bin);
        EXPECT_EQ(frame->number("X"), c.left * c.bin);
        EXPECT_EQ(frame->number("Y"), c.top * c.bin);
        EXPECT_EQ(frame->number("WIDTH"), (c.right - c.left) * c.bin);
        EXPECT_EQ(frame->number("HEIGHT"), (c.bottom - c.top) * c.bin);
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(IndiPluginTest, DarkFrameAsksTheDeviceForOne) {
    LinkOrFail();
    Expose(0.05, 1, 0, 0, 64, 64);
    int width = 0, height = 0;
    ASSERT_EQ(camera_->ChipSize(1, width, height), 0);
    camera_->SubFrame(0, 0, 64, 64);
    ASSERT_EQ(camera_->Start(0.05, PICTURE_DARK), 0);
    ASSERT_EQ(camera_->AwaitComplete(20s), 0);
    const auto frameType = observer_->Get("CCD_FRAME_TYPE");
    ASSERT_TRUE(frameType);
    EXPECT_TRUE(frameType->isOn("FRAME_DARK"));
    // The camera counts as having a shutter: nobody is asked to cover it.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(IndiPluginTest, EndingEarlyAbortsTheExposure) {
    LinkOrFail();
    int width = 0, height = 0;
    ASSERT_EQ(camera_->ChipSize(1, width, height), 0);
    camera_->SubFrame(0, 0, width, height);
    ASSERT_EQ(camera_->Start(5.0), 0);
    ASSERT_TRUE(observer_->WaitFor("CCD_EXPOSURE", [](const Property &p) { return p.state == PropertyState::Busy; },
                                   3s));
    // The bridge cannot stop and keep the image, so the plug-in aborts.
    EXPECT_EQ(camera_->End(true), 0);
    EXPECT_TRUE(observer_->WaitFor("CCD_EXPOSURE", [](const Property &p) { return p.state != PropertyState::Busy; },
                                   2s));
    int complete = -1;
    EXPECT_EQ(camera_->IsComplete(complete), 0);
    EXPECT_EQ(complete, 0) << "an aborted exposure has no image";
    // The camera takes the next exposure as usual.
    EXPECT_EQ(Expose(0.05, 1, 0, 0, 32, 32).size(), 32u * 32u);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(IndiPluginTest, CoolerReachesASetPointBelowTheCurrentTemperature) {
    LinkOrFail();
    double ccd = 0, power = 0, setPoint = 0;
    int coolerOn = -1;
    ASSERT_EQ(camera_->Query(ccd, power, coolerOn, setPoint), 0);
    const double target = std::round(ccd) - 1.0;
    ASSERT_EQ(camera_->Regulate(true, target), 0);
    const bool reached = WaitFor(
        [&] {
            EXPECT_EQ(camera_->Query(ccd, power, coolerOn, setPoint), 0);
            return std::abs(ccd - target) < 0.05;
        },
        15s, 100ms);
    EXPECT_TRUE(reached) << "the chip is at " << ccd << " \u00B0C, the set-point " << target << " \u00B0C";
    EXPECT_EQ(coolerOn, 1);
    EXPECT_EQ(setPoint, target);
    // The device says so to every client; the observer's copy may trail the
    // bridge's by an update on a loaded machine.
    EXPECT_TRUE(observer_->WaitFor(
        "CCD_TEMPERATURE",
        [&](const indi_bridge::Property &p) { return std::abs(p.number("CCD_TEMPERATURE_VALUE") - target) < 0.05; },
        5s));

    ASSERT_EQ(camera_->Regulate(false, target), 0);
    ASSERT_EQ(camera_->Query(ccd, power, coolerOn, setPoint), 0);
    EXPECT_EQ(coolerOn, 0);
    EXPECT_TRUE(Boxes().empty());
}

// A relay request becomes a timed pulse on the device's guide port.
TEST_F(IndiPluginTest, RelaysBecomeTimedGuidePulses) {
    struct Case {
        int xPlus, xMinus, yPlus, yMinus;
        const char *property, *element;
        double milliseconds;
    };
    const Case cases[] = {
        {300, 0, 0, 0, "TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_E", 300},
        {0, 0, 0, 250, "TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_S", 250},
    };
    LinkOrFail();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(camera_->Relays(c.xPlus, c.xMinus, c.yPlus, c.yMinus), 0);
        EXPECT_TRUE(observer_->WaitFor(
            c.property, [&](const Property &p) { return p.number(c.element) == c.milliseconds; }, 2s));
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(IndiPluginTest, UnreachableServerIsNamedInTheErrorBox) {
    ConfigureBridge(kNobodyPort);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(camera_->Link(), CAM_ERR_NOT_LINKED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("Cannot reach the INDI server at 127.0.0.1:" + std::to_string(kNobodyPort) +
                                 ": is indiserver running?"),
              std::string::npos)
        << boxes[0].text;
    EXPECT_EQ((*camera_)->GetLinked(), 0);
}

TEST_F(IndiPluginTest, UnknownDeviceIsNamedWithTheDevicesOnOffer) {
    ConfigureBridge(kSharedPort, "No Such Camera");
    EXPECT_EQ(camera_->Link(), CAM_ERR_NOT_LINKED);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("offers no device named \"No Such Camera\""), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("\"CCD Simulator\""), std::string::npos) << boxes[0].text;
}

// A server of its own, stopped in the middle of an exposure.
class IndiServerLossTest : public BridgeTest {
protected:
    IndiServerLossTest() : BridgeTest(kDoomedPort) {}
};

TEST_F(IndiServerLossTest, ServerStoppedDuringAnExposureDropsTheLinkWithOneBox) {
    IndiServer server(kDoomedPort);
    ASSERT_TRUE(server.Running()) << server.Problem();
    ASSERT_EQ(camera_->Link(), 0) << (Boxes().empty() ? "" : Boxes().front().text);
    int width = 0, height = 0;
    ASSERT_EQ(camera_->ChipSize(1, width, height), 0);
    camera_->SubFrame(0, 0, width, height);
    ASSERT_EQ(camera_->Start(5.0), 0);
    std::this_thread::sleep_for(300ms);

    server.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    const int result = camera_->AwaitComplete(10s);
    EXPECT_EQ(result, CAM_ERR_NOT_LINKED);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s) << "the loss was noticed late";
    EXPECT_EQ((*camera_)->GetLinked(), 0);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR | MB_OK));
    // Later calls say "not linked" without further boxes.
    int complete = 0;
    EXPECT_EQ(camera_->IsComplete(complete), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes().size(), 1u);
}

}  // namespace
}  // namespace inditest
