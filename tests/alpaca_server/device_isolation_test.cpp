// Each published camera has its own lock: while one camera's driver is stuck
// in a call, another camera answers, and the stuck camera's next request
// waits for its own driver. Two scriptable fake drivers behind the server's
// own HTTP code; no timing is asserted (a request that wrongly waits hangs
// the test until CTest's time-out).
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "camera_device.h"
#include "fake_driver.h"
#include "server.h"
#include "test_environment.h"

namespace {

class DeviceIsolationTest : public fake::ComTest {
protected:
    void SetUp() override {
        for (auto &script : scripts_) {
            script->DefaultCamera();
            script->SetBool(L"Connected", true);
        }
    }
    std::shared_ptr<fake::Script> scripts_[2] = {std::make_shared<fake::Script>(), std::make_shared<fake::Script>()};
    fake::Registration first_{L"Fake.AlpacaFirst", scripts_[0]};
    fake::Registration second_{L"Fake.AlpacaSecond", scripts_[1]};
};

nlohmann::json get(httplib::Client &client, const std::string &path) {
    const auto response = client.Get(path.c_str());
    // No answer (the client's read gave up) fails the comparisons below.
    if (!response) return {{"ErrorNumber", "no answer"}, {"Value", "no answer"}};
    return nlohmann::json::parse(response->body);
}

TEST_F(DeviceIsolationTest, AStuckCameraHoldsUpNoOther) {
    // Camera 1's CCDTemperature read does not return until released.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    scripts_[1]->SetProducer(L"CCDTemperature", [&entered, released](VARIANT &v) {
        entered.set_value();
        released.wait();
        v.vt = VT_R8;
        v.dblVal = -10.0;
    });

    std::vector<std::unique_ptr<alpaca_server::CameraDevice>> devices;
    devices.push_back(std::make_unique<alpaca_server::CameraDevice>("Fake.AlpacaFirst"));
    devices.push_back(std::make_unique<alpaca_server::CameraDevice>("Fake.AlpacaSecond"));
    alpaca_server::ServerSettings settings;
    settings.port = 0;
    alpaca_server::AlpacaServer server(settings, devices);
    ASSERT_TRUE(server.bind());
    std::thread serving([&server] { server.run(); });

    auto stuck = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", server.port());
        return get(client, "/api/v1/camera/1/ccdtemperature");
    });
    entered.get_future().wait();  // camera 1's driver is inside the call

    httplib::Client client("127.0.0.1", server.port());
    const nlohmann::json other = get(client, "/api/v1/camera/0/cameraxsize");
    EXPECT_EQ(other["ErrorNumber"], 0);
    EXPECT_EQ(other["Value"], 1391);
    // Camera 1's next request waits behind the stuck call, on its own lock.
    auto queued = std::async(std::launch::async, [&] {
        httplib::Client second("127.0.0.1", server.port());
        return get(second, "/api/v1/camera/1/cameraxsize");
    });
    EXPECT_EQ(queued.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(get(client, "/api/v1/camera/0/binx")["ErrorNumber"], 0);

    release.set_value();
    EXPECT_EQ(stuck.get()["Value"], -10.0);
    EXPECT_EQ(queued.get()["Value"], 1391);
    server.stop();
    serving.join();
}

}  // namespace
