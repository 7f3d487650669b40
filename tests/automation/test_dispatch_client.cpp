// The automation client against a scripted fake driver: failure texts,
// the exception record, the Connected protocol, the device-in-use list.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialog_recorder.h"
#include "fake_driver.h"
#include "system_text.h"
#include "test_environment.h"
#include "automation/camera_client.h"
#include "automation/chooser_client.h"
#include "automation/device_in_use_list.h"
#include "automation/string_conversion.h"

using namespace std::chrono;
using ::testing::ElementsAre;

namespace {

class DispatchClientTest : public fake::ComTest {
protected:
    void SetUp() override { script_->DefaultCamera(); }
    std::shared_ptr<fake::Script> script_ = std::make_shared<fake::Script>();
    fake::Registration registration_{L"Fake.Camera", script_};
};

// The text a failing access throws.
template <typename Access>
std::string FailureText(Access access) {
    try {
        access();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST_F(DispatchClientTest, UnregisteredProgIdFailsWithOneBlankAfterTheColon) {
    EXPECT_EQ(FailureText([] { CDispatchClient client(L"No.Such.Driver"); }),
              "Com/Ole interface not found: No.Such.Driver");
}

TEST_F(DispatchClientTest, FailureTexts) {
    CDispatchClient client(L"Fake.Camera");
    int32_t value = 0;

    script_->Remove(L"CameraXSize");
    EXPECT_EQ(FailureText([&] { client.GetInt(L"CameraXSize", value); }),
              "Forcibly Disconnected from Com/Ole Interface");

    script_->Fail(L"CameraYSize", E_FAIL, L"Camera overheated");
    EXPECT_EQ(FailureText([&] { client.GetInt(L"CameraYSize", value); }), "Camera overheated");

    // The record is cleared before each call: a bare failure after a
    // described one gets the system's text, not the old description.
    script_->Fail(L"CameraYSize", E_FAIL);
    EXPECT_EQ(FailureText([&] { client.GetInt(L"CameraYSize", value); }), fake::SystemText(E_FAIL));

    script_->Fail(L"CameraYSize", static_cast<HRESULT>(0x80040401));
    EXPECT_EQ(FailureText([&] { client.GetInt(L"CameraYSize", value); }), fake::SystemText(0x80040401));
    // The status number never appears in a text.
    EXPECT_STREQ(client.LastErrorText(), nullptr);
}

// The status behind a failure, for clients that answer with it: the
// driver's own code from its exception record, else the invoke's status.
TEST_F(DispatchClientTest, LastFailureIsTheDriversCode) {
    CDispatchClient client(L"Fake.Camera");
    int32_t value = 0;
    struct Case {
        const wchar_t *member;
        HRESULT status;
        const wchar_t *description;
    };
    const Case cases[] = {
        {L"CameraXSize", static_cast<HRESULT>(0x80040407), L"not connected"},  // from the record
        {L"CameraYSize", static_cast<HRESULT>(0x80040401), L""},               // bare status
        {L"MaxADU", E_FAIL, L"Camera overheated"},
    };
    for (const Case &c : cases) {
        script_->Fail(c.member, c.status, c.description);
        EXPECT_THROW(client.GetInt(c.member, value), std::runtime_error);
        EXPECT_EQ(client.LastFailure(), c.status) << fake::Narrow(c.member);
    }
    script_->Remove(L"BinX");
    EXPECT_THROW(client.GetInt(L"BinX", value), std::runtime_error);
    EXPECT_EQ(client.LastFailure(), DISP_E_UNKNOWNNAME);
}

TEST_F(DispatchClientTest, ThrownTextOutlivesTheClient) {
    std::string text;
    try {
        auto client = std::make_unique<CDispatchClient>(L"Fake.Camera");
        script_->Fail(L"MaxADU", E_FAIL, L"No such figure");
        int32_t value = 0;
        client->GetInt(L"MaxADU", value);
    } catch (const std::exception &e) {
        text = e.what();  // the client was destroyed while unwinding
    }
    EXPECT_EQ(text, "No such figure");
}

TEST_F(DispatchClientTest, TypedAccessorsSendAndReadTheExpectedTypes) {
    script_->SetString(L"DeviceType", L"");
    CDispatchClient client(L"Fake.Camera");
    client.PutBool(L"CoolerOn", true);
    client.PutInt(L"BinX", 3);
    client.PutDouble(L"SetCCDTemperature", -10.5);
    client.PutString(L"DeviceType", "Camera");
    auto accesses = script_->Accesses();
    ASSERT_EQ(accesses.size(), 4u);
    EXPECT_THAT(accesses[0].arguments, ElementsAre(fake::Argument{VT_BOOL, L"-1"}));
    EXPECT_THAT(accesses[1].arguments, ElementsAre(fake::Argument{VT_I4, L"3"}));
    EXPECT_THAT(accesses[2].arguments, ElementsAre(fake::Argument{VT_R8, L"-10.5"}));
    EXPECT_THAT(accesses[3].arguments, ElementsAre(fake::Argument{VT_BSTR, L"Camera"}));
    for (const auto &a : accesses) {
        EXPECT_EQ(a.flags, DISPATCH_PROPERTYPUT);
        EXPECT_THAT(a.named, ElementsAre(DISPID_PROPERTYPUT));
    }

    // Any non-zero 16-bit value reads as true.
    script_->SetShort(L"HasShutter", 2);
    bool flag = false;
    client.GetBool(L"HasShutter", flag);
    EXPECT_TRUE(flag);
    double temperature = 0;
    client.GetDouble(L"CCDTemperature", temperature);
    EXPECT_EQ(temperature, 20.0);
}

TEST_F(DispatchClientTest, AccessFromAnotherThread) {
    CDispatchClient client(L"Fake.Camera");
    int32_t width = 0;
    std::thread other([&] {
        platform::ComInit com;
        client.GetInt(L"CameraXSize", width);
    });
    other.join();
    EXPECT_EQ(width, 1391);
}

struct ConnectCase {
    int16_t timeoutMs;
    int connectReads;  // reads before the driver reports the state; -1 never
    bool expected;
    int reads;
    int minMs, maxMs;
};

class ConnectTest : public DispatchClientTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTest, ReadsBeforeSleeping) {
    const ConnectCase c = GetParam();
    script_->SetConnectReads(c.connectReads);
    CDeviceClient client(L"Fake.Camera");
    script_->ClearAccesses();
    auto start = steady_clock::now();
    EXPECT_EQ(client.Connect(c.timeoutMs, true), c.expected);
    auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_EQ(script_->Count(L"Connected", DISPATCH_PROPERTYPUT), 1);
    EXPECT_EQ(script_->Count(L"Connected", DISPATCH_PROPERTYGET), c.reads);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ConnectTest,
                         ::testing::Values(ConnectCase{5000, 0, true, 1, 0, 90},       // prompt: no sleep
                                           ConnectCase{0, 0, false, 0, 0, 90},         // no read at all
                                           ConnectCase{150, -1, false, 2, 190, 600},   // one read more than 1
                                           ConnectCase{5000, 3, true, 4, 290, 1500},   // late
                                           ConnectCase{5000, -1, false, 50, 4900, 8000}));  // never

TEST_F(DispatchClientTest, IsConnectedReadsAFailureAsFalse) {
    CDeviceClient client(L"Fake.Camera");
    script_->Fail(L"Connected", E_FAIL, L"gone");
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(DispatchClientTest, ConnectThrowsWhenTheWriteFails) {
    CDeviceClient client(L"Fake.Camera");
    script_->Fail(L"Connected", E_FAIL, L"Cable unplugged");
    EXPECT_EQ(FailureText([&] { client.Connect(5000, true); }), "Cable unplugged");
}

TEST_F(DispatchClientTest, DeviceInUseUntilTheFirstClientIsDestroyed) {
    auto first = std::make_unique<CDeviceClient>(L"Fake.Camera");
    EXPECT_EQ(FailureText([] { CDeviceClient second(L"Fake.Camera"); }), "Selected ASCOM device is already in use!");
    // The refused creation made a driver instance and released it again.
    EXPECT_EQ(script_->InstancesCreated(), 2);
    EXPECT_EQ(script_->InstancesAlive(), 1);
    int32_t width = 0;
    first->GetInt(L"CameraXSize", width);  // the first keeps working
    EXPECT_EQ(width, 1391);

    // The comparison is case-sensitive; a chooser never enters the list.
    fake::Registration other(L"fake.camera", script_);
    EXPECT_NO_THROW(CDeviceClient differentCase(L"fake.camera"));

    first.reset();
    EXPECT_NO_THROW(CDeviceClient again(L"Fake.Camera"));
    EXPECT_EQ(script_->InstancesAlive(), 0);
}

TEST_F(DispatchClientTest, ChooserClientIgnoresTheInUseList) {
    auto chooserScript = std::make_shared<fake::Script>();
    fake::Registration chooser(L"DriverHelper.Chooser", chooserScript);
    CDeviceClient camera(L"Fake.Camera");
    EXPECT_NO_THROW(CChooserClient c1);
    EXPECT_NO_THROW(CChooserClient c2);
}

TEST_F(DispatchClientTest, DestroyingACameraClientWritesConnectedFalseTwice) {
    {
        CCameraClient client(SysAllocString(L"Fake.Camera"));
        script_->ClearAccesses();
        script_->Fail(L"Connected", E_FAIL, L"already gone");  // both writes fail; destroy completes
    }
    EXPECT_EQ(script_->Count(L"Connected", DISPATCH_PROPERTYPUT), 2);
    EXPECT_EQ(script_->InstancesAlive(), 0);
    EXPECT_FALSE(DeviceInUseList.Contains("Fake.Camera"));
}

TEST_F(DispatchClientTest, GetMaxBinTakesTheSmallerAtLeastOne) {
    struct Case {
        SHORT x, y, expected;
    };
    CCameraClient client(SysAllocString(L"Fake.Camera"));
    for (Case c : {Case{4, 2, 2}, Case{0, 3, 1}, Case{-1, -1, 1}, Case{3, 3, 3}}) {
        script_->SetShort(L"MaxBinX", c.x);
        script_->SetShort(L"MaxBinY", c.y);
        EXPECT_EQ(client.GetMaxBin(), c.expected) << c.x << "/" << c.y;
    }
}

TEST(StringConversion, RoundTripsThroughTheAnsiCodePage) {
    for (const wchar_t *text : {L"", L"ASCOM.Simulator.Camera", L"Kamera \u00e4\u00f6\u00fc \u65e5\u672c"}) {
        std::unique_ptr<char[]> ansi(ToAnsi(text));
        platform::UniqueBstr back(ToSystemString(ansi.get()));
        EXPECT_STREQ(back.get() ? back.get() : L"", text);
    }
}

}  // namespace
