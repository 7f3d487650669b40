// The wire form the server keeps between imageready and imagearray belongs
// to one exposure: after the next exposure the image sent is the new one,
// as imagebytes and as JSON, whether its pixels fit 16 bits or not (the
// memory kept from the last image is reused or replaced), and whoever
// started the exposure. A fake driver
// whose StartExposure switches the frame it hands out, behind the server's
// own HTTP code.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "alpaca_protocol/image_bytes.h"
#include "camera_device.h"
#include "fake_driver.h"
#include "platform/raii.h"
#include "server.h"
#include "test_environment.h"

namespace {

constexpr std::size_t kNumX = 37, kNumY = 21;

// Frame 2 holds one pixel beyond 16 bits; the others fit.
int32_t pixel(int frame, std::size_t x, std::size_t y) {
    if (frame == 2 && x == 36 && y == 20) return 70000;
    return static_cast<int32_t>((frame * 1000 + x * 31 + y * 977) % 65536);
}

class PreparedImageTest : public fake::ComTest {
protected:
    void SetUp() override {
        script_->DefaultCamera();
        script_->SetBool(L"Connected", true);
        script_->SetBool(L"ImageReady", true);
        script_->SetDouble(L"ExposureMax", 3600.0);
        script_->Set(L"NumX", kNumX);
        script_->Set(L"NumY", kNumY);
        script_->SetMethodResult(L"StartExposure", [this](const DISPPARAMS &, VARIANT &) { ++frame_; });
        script_->SetProducer(L"ImageArray", [this](VARIANT &v) {
            SAFEARRAYBOUND bounds[2] = {{kNumX, 0}, {kNumY, 0}};
            v.vt = VT_ARRAY | VT_I4;
            v.parray = SafeArrayCreate(VT_I4, 2, bounds);
            void *data = nullptr;
            SafeArrayAccessData(v.parray, &data);
            for (std::size_t y = 0; y < kNumY; ++y)
                for (std::size_t x = 0; x < kNumX; ++x) static_cast<int32_t *>(data)[y * kNumX + x] = pixel(frame_, x, y);
            SafeArrayUnaccessData(v.parray);
        });
    }
    std::shared_ptr<fake::Script> script_ = std::make_shared<fake::Script>();
    fake::Registration registration_{L"Fake.AlpacaPrepared", script_};
    std::atomic<int> frame_{0};
};

TEST_F(PreparedImageTest, EachExposureSendsItsOwnImage) {
    std::vector<std::unique_ptr<alpaca_server::CameraDevice>> devices;
    devices.push_back(std::make_unique<alpaca_server::CameraDevice>("Fake.AlpacaPrepared"));
    alpaca_server::ServerSettings settings;
    settings.port = 0;
    alpaca_server::AlpacaServer server(settings, devices);
    ASSERT_TRUE(server.bind());
    std::thread serving([&server] { server.run(); });
    httplib::Client client("127.0.0.1", server.port());

    // Frames 1 to 3 are exposed through this server; frame 4 by someone
    // else (another client of the driver): the server only sees ImageReady
    // go false and true again.
    for (int expected : {1, 2, 3, 4}) {
        SCOPED_TRACE("frame " + std::to_string(expected));
        if (expected < 4) {
            const auto started = client.Put("/api/v1/camera/0/startexposure", "Duration=0&Light=true",
                                            "application/x-www-form-urlencoded");
            ASSERT_TRUE(started);
            ASSERT_EQ(nlohmann::json::parse(started->body)["ErrorNumber"], 0) << started->body;
        } else {
            script_->SetBool(L"ImageReady", false);
            const auto notReady = client.Get("/api/v1/camera/0/imageready");
            ASSERT_TRUE(notReady);
            ASSERT_EQ(nlohmann::json::parse(notReady->body)["Value"], false);
            ++frame_;
            script_->SetBool(L"ImageReady", true);
        }
        const auto ready = client.Get("/api/v1/camera/0/imageready");
        ASSERT_TRUE(ready);
        ASSERT_EQ(nlohmann::json::parse(ready->body)["Value"], true);

        const auto bytes = client.Get("/api/v1/camera/0/imagearray", {{"Accept", "application/imagebytes"}});
        ASSERT_TRUE(bytes);
        const auto decoded = alpaca::decode_image_bytes(std::as_bytes(std::span(bytes->body.data(), bytes->body.size())));
        EXPECT_EQ(decoded.header.transmission_element_type,
                  expected == 2 ? alpaca::ElementType::Int32 : alpaca::ElementType::UInt16);
        const auto json = nlohmann::json::parse(client.Get("/api/v1/camera/0/imagearray")->body);
        ASSERT_EQ(json["Value"].size(), kNumX);
        for (std::size_t x = 0; x < kNumX; ++x)
            for (std::size_t y = 0; y < kNumY; ++y) {
                ASSERT_EQ(decoded.value(x * kNumY + y), pixel(expected, x, y)) << x << "," << y;
                ASSERT_EQ(json["Value"][x][y], pixel(expected, x, y)) << x << "," << y;
            }
    }

    server.stop();
    serving.join();
}

}  // namespace
