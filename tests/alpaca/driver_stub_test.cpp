// The driver against scripted servers: each member's call and answer, the
// server's errors as the failures a client gets, both image forms, and the
// faults (broken answers, short images, a server that stops answering, a
// wrong device number, no server at all): one clear failure each.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "alpaca_protocol/image_bytes.h"
#include "driver_fixture.h"
#include "platform/strings.h"
#include "stub_server.h"

namespace alpacatest {
namespace {

using simtest::boolArg;
using simtest::doubleArg;
using simtest::longArg;
using testing::HasSubstr;

// Each test gets its own StubServer, already listening when SetUp runs, and the profile points at
// its port before any camera is created; CallTimeout 1 keeps the frozen-answer test short.
class StubTest : public AlpacaDriverTest {
protected:
    // Configure runs before every NewCamera in these tests, so each camera a test creates talks to
    // this stub.
    void SetUp() override { Configure(stub_.port(), {{"CallTimeout", "1"}}); }
    StubServer stub_;
};

// The values read here (CameraXSize 8, MaxBinX 2, MaxADU 65535, PixelSizeX 5.4, Name "Stub
// Camera") are the stub's own defaults; a write is checked in the stub's state under the member's
// lower-case name, and a method by how many calls the stub saw.
TEST_F(StubTest, MembersAreTheServersCallsAndValues) {
    simtest::CameraClient camera = NewCamera();
    camera.connect();
    // The stub's stored "connected" value being true shows connect() reached the server as a write
    // of Connected.
    EXPECT_EQ(stub_.value("connected"), true);
    EXPECT_EQ(camera.getLong(L"CameraXSize"), 8);
    EXPECT_EQ(camera.getLong(L"MaxBinX"), 2);
    EXPECT_EQ(camera.getLong(L"MaxADU"), 65535);
    EXPECT_DOUBLE_EQ(camera.getDouble(L"PixelSizeX"), 5.4);
    // Name comes back as a BSTR in the VARIANT and is turned into UTF-8 to compare.
    EXPECT_EQ(platform::toUtf8(camera.get(L"Name").value->bstrVal), "Stub Camera");

    // Each write is read back from the stub under the lower-case route name (binx, numx, starty),
    // so the driver's mapping from member to route is what is checked.
    camera.set(L"BinX", longArg(2));
    camera.set(L"NumX", longArg(4));
    camera.set(L"StartY", longArg(1));
    EXPECT_EQ(stub_.value("binx"), 2);
    EXPECT_EQ(stub_.value("numx"), 4);
    EXPECT_EQ(stub_.value("starty"), 1);

    camera.set(L"SetCCDTemperature", doubleArg(-12.5));
    camera.set(L"CoolerOn", boolArg(true));
    EXPECT_EQ(stub_.value("setccdtemperature"), -12.5);
    EXPECT_EQ(stub_.value("cooleron"), true);
    // CCDTemperature reads -5.0, not the -12.5 just set: the stub reports a temperature of its
    // own, apart from the set point.
    EXPECT_DOUBLE_EQ(camera.getDouble(L"CCDTemperature"), -5.0);

    // Methods store nothing here, so only the count of calls the stub received is checked, one
    // each.
    camera.invoke(L"PulseGuide", {longArg(2), longArg(300)});
    EXPECT_EQ(stub_.calls("pulseguide"), 1);
    camera.invoke(L"StartExposure", {doubleArg(1.5), boolArg(false)});
    EXPECT_EQ(stub_.calls("startexposure"), 1);
    camera.invoke(L"AbortExposure");
    EXPECT_EQ(stub_.calls("abortexposure"), 1);
}

// Each case replaces the coolerpower handler with an error answer; the failure must hold both the
// server's message and the number with its name, e.g. 0x401 gives "0x401, invalid value".
TEST_F(StubTest, AlpacaErrorsBecomeFailuresWithTheServersMessage) {
    simtest::CameraClient camera = NewCamera();
    camera.connect();
    struct Case {
        int number;
        const char *message;
        const char *named;
    };
    const Case cases[] = {
        {0x400, "Cooler power is not implemented by this camera", "0x400, not implemented"},
        {0x401, "Temperature -300 is outside -50 to 30", "0x401, invalid value"},
        {0x407, "The camera is not connected", "0x407, not connected"},
        {0x40B, "No exposure has been started", "0x40B, invalid operation"},
        {0x500, "USB transfer failed", "0x500, driver error"},
    };
    for (const Case &c : cases) {
        // The handler captures c by reference; that is sound only because it runs during the get
        // below, inside this iteration.
        stub_.answer("coolerpower", [&](const httplib::Request &, httplib::Response &r) {
            r.set_content(StubServer::envelope(0, c.number, c.message), "application/json");
        });
        const std::string failure = FailureOf(camera.get(L"CoolerPower"));
        EXPECT_THAT(failure, HasSubstr(c.message)) << c.number;
        EXPECT_THAT(failure, HasSubstr(c.named)) << c.number;
    }
}

// The error handler is installed before connecting: one member the camera lacks fails alone,
// connect still succeeds and CameraYSize still reads the stub's 6.
TEST_F(StubTest, MembersTheCameraLacksFailWithTheServersWordAndTheRestWork) {
    stub_.answer("electronsperadu", [](const httplib::Request &, httplib::Response &r) {
        r.set_content(StubServer::envelope(0, 0x400, "Gain is unknown"), "application/json");
    });
    simtest::CameraClient camera = NewCamera();
    camera.connect();
    EXPECT_THAT(FailureOf(camera.get(L"ElectronsPerADU")), HasSubstr("Gain is unknown"));
    EXPECT_EQ(camera.getLong(L"CameraYSize"), 6);
}

// Each body breaks the answer a different way: cut-off JSON, an array, no ErrorNumber, no Value, a
// state given as text, and a state outside 0 to 5; each failure must say "not an Alpaca answer"
// and name its problem.
TEST_F(StubTest, AnswersThatAreNotAlpacaAnswersFail) {
    simtest::CameraClient camera = NewCamera();
    camera.connect();
    const std::pair<const char *, const char *> cases[] = {
        {"{\"Value\": 2, \"ErrorNumber\": 0", "not JSON"},
        {"[2]", "not a JSON object"},
        {"{\"Value\": 2}", "no ErrorNumber"},
        {"{\"ErrorNumber\": 0, \"ErrorMessage\": \"\"}", "no Value"},
        {"{\"Value\": \"idle\", \"ErrorNumber\": 0}", "not a whole number"},
        {"{\"Value\": 9, \"ErrorNumber\": 0}", "none of 0 to 5"},
    };
    for (const auto &[body, problem] : cases) {
        // body is bound by reference from the loop's pair; the handler is called only within this
        // iteration's get.
        stub_.answer("camerastate", [&](const httplib::Request &, httplib::Response &r) {
            r.set_content(body, "application/json");
        });
        const std::string failure = FailureOf(camera.get(L"CameraState"));
        EXPECT_THAT(failure, HasSubstr("not an Alpaca answer")) << body;
        EXPECT_THAT(failure, HasSubstr(problem)) << body;
    }
}

// A 4 x 3 image whose pixel (x, y) is 100 * x + y, as the server sends it.
std::string imageBytesOf(int numX, int numY, int dropped = 0) {
    // The header announces Int32 image elements sent as UInt16, so each pixel takes two bytes
    // after the header.
    alpaca::ImageBytesHeader h;
    h.image_element_type = alpaca::ElementType::Int32;
    h.transmission_element_type = alpaca::ElementType::UInt16;
    h.rank = 2;
    h.dimension1 = numX;
    h.dimension2 = numY;
    const auto header = alpaca::encode_header(h);
    std::string body(reinterpret_cast<const char *>(header.data()), header.size());
    // Wire order puts y fastest: for 4 x 3 the values run 0, 1, 2, 100, 101, 102, and so on.
    for (int x = 0; x < numX; ++x)
        for (int y = 0; y < numY; ++y) {
            // The largest value, 100 * (numX - 1) + numY - 1, is 302 for 4 x 3, well within
            // uint16.
            const uint16_t v = static_cast<uint16_t>(100 * x + y);
            // The two bytes go in this machine's byte order.
            body.append(reinterpret_cast<const char *>(&v), 2);
        }
    // dropped cuts bytes off the end; 2 removes exactly one UInt16 pixel, so the body is 22 data
    // bytes where the header announces 24.
    body.resize(body.size() - static_cast<size_t>(dropped));
    return body;
}

// Value is an array of columns, Value[x][y], matching the binary form's wire order.
std::string jsonImageOf(int numX, int numY) {
    nlohmann::json columns = nlohmann::json::array();
    for (int x = 0; x < numX; ++x) {
        nlohmann::json column = nlohmann::json::array();
        for (int y = 0; y < numY; ++y) column.push_back(100 * x + y);
        columns.push_back(column);
    }
    nlohmann::json answer = {{"Type", 2}, {"Rank", 2}, {"Value", columns}, {"ErrorNumber", 0}, {"ErrorMessage", ""}};
    return answer.dump();
}

// numx 4, numy 3 and imageready true make every exposure in these tests one of a 4 x 3 sub-frame
// that is at once ready to read.
class StubImageTest : public StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        stub_.set("numx", 4);
        stub_.set("numy", 3);
        stub_.set("imageready", true);
    }
    // A fresh camera each time, connected, with one exposure started, so an image read always
    // follows a StartExposure.
    simtest::CameraClient Exposed() {
        simtest::CameraClient camera = NewCamera();
        camera.connect();
        camera.invoke(L"StartExposure", {doubleArg(0.1), boolArg(true)});
        return camera;
    }
    // Checking every pixel against 100 * x + y catches a transposed read: pixel (1, 0) is 100,
    // while a swap would give 1.
    void ExpectTheImage(const simtest::Image &image) {
        ASSERT_EQ(image.width, 4);
        ASSERT_EQ(image.height, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(image.at(x, y), 100 * x + y) << x << "," << y;
    }
};

TEST_F(StubImageTest, BinaryAndJsonImagesGiveTheSamePixels) {
    std::string accepted;
    // The handler records the request's Accept header and picks the form by it.
    stub_.answer("imagearray", [&](const httplib::Request &q, httplib::Response &r) {
        accepted = q.get_header_value("Accept");
        if (accepted.find("application/imagebytes") != std::string::npos)
            r.set_content(imageBytesOf(4, 3), "application/imagebytes");
        else
            r.set_content(jsonImageOf(4, 3), "application/json");
    });
    // The image is read after the exposure; binary was chosen because the driver's Accept offered
    // application/imagebytes.
    simtest::CameraClient camera = Exposed();
    ExpectTheImage(camera.image());
    EXPECT_THAT(accepted, HasSubstr("application/imagebytes"));
    // Read again: the same image, not downloaded again.
    ExpectTheImage(camera.image());
    // Two reads, one request: the driver keeps the image it downloaded for this exposure.
    EXPECT_EQ(stub_.calls("imagearray"), 1);

    // A server without the binary form, and a profile that asks for JSON.
    stub_.answer("imagearray", [&](const httplib::Request &, httplib::Response &r) {
        r.set_content(jsonImageOf(4, 3), "application/json");
    });
    // A new exposure makes the driver download again, and a JSON answer to a binary-offering
    // request still gives the same pixels.
    camera.invoke(L"StartExposure", {doubleArg(0.1), boolArg(true)});
    ExpectTheImage(camera.image());
    // The profile change applies to the camera created after it.
    Configure(stub_.port(), {{"ImageBytes", "False"}});
    simtest::CameraClient jsonCamera = Exposed();
    ExpectTheImage(jsonCamera.image());
    // accepted was last written by the first handler, as the later one ignores the request, so
    // this pins the exact Accept header of the first download.
    EXPECT_EQ(accepted, "application/imagebytes, application/json;q=0.5");
}

// Each case installs its handler and exposes a fresh camera, so one case's kept image or failure
// cannot carry into the next.
TEST_F(StubImageTest, ShortOrWrongImagesFailTheRead) {
    struct Case {
        const char *what;
        StubServer::Handler send;
        const char *failure;
    };
    const Case cases[] = {
        {"cut off mid-body",
         [](const httplib::Request &, httplib::Response &r) {
             // The provider announces the whole body's length.
             const std::string body = imageBytesOf(4, 3);
             // The length of the whole image is announced; half of it comes.
             r.set_content_provider(body.size(), "application/imagebytes",
                                    [body](size_t offset, size_t, httplib::DataSink &sink) {
                                        // httplib calls the provider again at the offset after the
                                        // half already written; returning false there ends the
                                        // answer with the announced length unmet.
                                        if (offset > 0) return false;
                                        sink.write(body.data(), body.size() / 2);
                                        return true;
                                    });
         },
         "closed the connection before its answer was complete"},
        {"fewer pixels than its header says",
         [](const httplib::Request &, httplib::Response &r) {
             // With dropped 2 the header says 12 pixels but 11 arrive.
             r.set_content(imageBytesOf(4, 3, 2), "application/imagebytes");
         },
         "does not add up"},
        {"another sub-frame than the one asked for",
         [](const httplib::Request &, httplib::Response &r) {
             // 3 x 3 is a well-formed image, but the stub's numx is 4, so it is refused against
             // the sub-frame the exposure asked for.
             r.set_content(imageBytesOf(3, 3), "application/imagebytes");
         },
         "not the 4 x 3 sub-frame this exposure asked for"},
        {"broken JSON",
         [](const httplib::Request &, httplib::Response &r) {
             // The first 30 characters of the answer, cut inside its object.
             r.set_content(jsonImageOf(4, 3).substr(0, 30), "application/json");
         },
         "not an Alpaca answer"},
        {"an error in the binary form",
         [](const httplib::Request &, httplib::Response &r) {
             // An error sent in the binary form; the failure must carry the server's message just
             // as a JSON error does.
             r.set_content(alpaca::encode_error(0x40B, "No image is ready", 0, 0), "application/imagebytes");
         },
         "No image is ready"},
    };
    for (const Case &c : cases) {
        stub_.answer("imagearray", c.send);
        simtest::CameraClient camera = Exposed();
        EXPECT_THAT(FailureOf(camera.get(L"ImageArray")), HasSubstr(c.failure)) << c.what;
    }
}

TEST_F(StubTest, AServerThatStopsAnsweringFailsOnceAndIsNotWaitedForAgain) {
    simtest::CameraClient camera = NewCamera();
    camera.connect();
    // Only imageready is frozen; camerastate would still answer, which is what shows the driver
    // does not ask it after the time-out.
    stub_.freeze("imageready");
    const std::string failure = FailureOf(camera.get(L"ImageReady"));
    EXPECT_THAT(failure, HasSubstr("did not answer in time"));
    EXPECT_THAT(failure, HasSubstr("CallTimeout"));
    // The next members fail at once with the same reason; the server is not
    // asked (and so not waited for) again.
    EXPECT_EQ(FailureOf(camera.get(L"ImageReady")), failure);
    EXPECT_EQ(FailureOf(camera.get(L"CameraState")), failure);
    // Connected still reads true after the time-out, though every other member fails.
    EXPECT_TRUE(camera.getBool(L"Connected"));
    EXPECT_EQ(stub_.calls("imageready"), 1);
    EXPECT_EQ(stub_.calls("camerastate"), 0);
    // Connecting again starts afresh.
    stub_.release();
    stub_.freeze("");
    // Setting Connected true again clears the remembered failure.
    camera.set(L"Connected", boolArg(true));
    EXPECT_EQ(camera.getLong(L"CameraState"), 0);
}

TEST_F(StubTest, AWrongDeviceNumberNamesTheServersCameras) {
    // The stub has no camera 3; the failure lists its cameras by number and name, and the camera
    // stays disconnected.
    Configure(stub_.port(), {{"DeviceNumber", "3"}});
    simtest::CameraClient camera = NewCamera();
    const std::string failure = FailureOf(camera.put(L"Connected", boolArg(true)));
    EXPECT_THAT(failure, HasSubstr("has no camera number 3"));
    EXPECT_THAT(failure, HasSubstr("0 (\"Stub Camera\")"));
    EXPECT_FALSE(camera.getBool(L"Connected"));
}

// Uses AlpacaDriverTest itself, so no stub runs for this test.
TEST_F(AlpacaDriverTest, NoServerIsNamedAsUnreachable) {
    // A port nothing listens on: one the stub had, once it has gone.
    int port;
    {
        // Leaving the inner scope destroys the stub and frees its port; nothing listens there
        // afterwards unless another process takes it.
        StubServer gone;
        port = gone.port();
    }
    Configure(port);
    simtest::CameraClient camera = NewCamera();
    EXPECT_THAT(FailureOf(camera.put(L"Connected", boolArg(true))), HasSubstr("cannot be reached"));
}

}  // namespace
}  // namespace alpacatest
