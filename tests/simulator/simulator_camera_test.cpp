// The simulated camera through its automation interface: registration, the
// members and their value types, the checks a real driver makes, exposures
// in real time, cooling, guiding, the setup dialog, and calls from two
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "camera_harness.h"

namespace {

using namespace simtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

// "yyyy-MM-ddTHH:mm:ss"
bool isIsoTimestamp(const std::string &text) {
    const std::string pattern = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
    return true;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- registration ----

using CameraRegistrationTest = CameraTest;

TEST_F(CameraRegistrationTest, EntersTheProfileAndUnregistersCleanly) {
    fake::StoredValue description = fake::ReadValue(kProfileKey, nullptr, HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(description.found);
    EXPECT_STREQ(description.bytes.c_str(), "Vantry Simulated Camera");

    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_.get(), "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);   // our object is alive
    object_.reset();
    camera_ = CameraClient(nullptr);
    EXPECT_EQ(canUnload(), S_OK);

    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_.get(), "DllUnregisterServer"));
    ASSERT_NE(unregisterServer, nullptr);
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(fake::KeyExists(kProfileKey, HKEY_LOCAL_MACHINE));
    CLSID clsid{};
    EXPECT_TRUE(FAILED(CLSIDFromProgID(L"VantrySim.Camera", &clsid)));
}

// ---- members before and after connecting ----

using CameraMembersTest = CameraTest;

TEST_F(CameraMembersTest, OnlyTheDriverDescriptionAnswersBeforeConnecting) {
    for (const wchar_t *name : {L"Connected", L"Description", L"DriverInfo", L"DriverVersion", L"Name",
                                L"InterfaceVersion"})
        EXPECT_TRUE(camera_.get(name).ok()) << narrow(name);
    EXPECT_FALSE(camera_.getBool(L"Connected"));

    for (const wchar_t *name :
         {L"CameraXSize", L"CameraYSize", L"MaxBinX", L"MaxADU", L"HasShutter", L"CanPulseGuide", L"BinX", L"NumX",
          L"CameraState", L"ImageReady", L"ImageArray", L"CCDTemperature", L"CoolerOn", L"CoolerPower",
          L"SetCCDTemperature", L"PixelSizeX", L"IsPulseGuiding", L"LastExposureDuration"}) {
        CallResult r = camera_.get(name);
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << narrow(name);
        EXPECT_NE(r.error.find(L"not connected"), std::wstring::npos) << narrow(name) << ": " << narrow(r.error);
    }
    struct Call {
        const wchar_t *name;
        std::vector<VARIANT> args;
    } calls[] = {{L"StartExposure", {doubleArg(1.0), boolArg(true)}},
                 {L"StopExposure", {}},
                 {L"AbortExposure", {}},
                 {L"PulseGuide", {shortArg(0), longArg(100)}}};
    for (const Call &c : calls) {
        CallResult r = camera_.call(c.name, c.args);
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << narrow(c.name);
        EXPECT_NE(r.error.find(L"not connected"), std::wstring::npos) << narrow(c.name);
    }
    EXPECT_NE(camera_.put(L"BinX", longArg(1)).error.find(L"not connected"), std::wstring::npos);
}

TEST_F(CameraMembersTest, AnswerWithTheirValueTypesAndDefaults) {
    camera_.connect();
    struct Expected {
        const wchar_t *name;
        VARTYPE type;
        double value;   // booleans as 0/1
    } members[] = {
        {L"Connected", VT_BOOL, 1},         {L"CameraXSize", VT_I4, 1391},       {L"CameraYSize", VT_I4, 1039},
        {L"MaxBinX", VT_I2, 4},             {L"MaxBinY", VT_I2, 4},              {L"MaxADU", VT_I4, 65535},
        {L"PixelSizeX", VT_R8, 6.45},       {L"PixelSizeY", VT_R8, 6.45},        {L"HasShutter", VT_BOOL, 1},
        {L"CanAbortExposure", VT_BOOL, 1},  {L"CanStopExposure", VT_BOOL, 1},    {L"CanSetCCDTemperature", VT_BOOL, 1},
        {L"CanGetCoolerPower", VT_BOOL, 1}, {L"CanPulseGuide", VT_BOOL, 1},      {L"CanAsymmetricBin", VT_BOOL, 0},
        {L"BinX", VT_I4, 1},                {L"BinY", VT_I4, 1},                 {L"StartX", VT_I4, 0},
        {L"StartY", VT_I4, 0},              {L"NumX", VT_I4, 1391},              {L"NumY", VT_I4, 1039},
        {L"CameraState", VT_I2, 0},         {L"ImageReady", VT_BOOL, 0},         {L"CoolerOn", VT_BOOL, 0},
        {L"CCDTemperature", VT_R8, 20},     {L"HeatSinkTemperature", VT_R8, 20}, {L"CoolerPower", VT_R8, 0},
        {L"IsPulseGuiding", VT_BOOL, 0},    {L"InterfaceVersion", VT_I2, 2},     {L"ElectronsPerADU", VT_R8, 0.4},
        {L"FullWellCapacity", VT_R8, 65535 * 0.4},
    };
    for (const Expected &m : members) {
        CallResult r = camera_.get(m.name);
        ASSERT_TRUE(r.ok()) << narrow(m.name) << ": " << narrow(r.error);
        EXPECT_EQ(r.value->vt, m.type) << narrow(m.name);
        double value = r.value->vt == VT_BOOL ? (r.value->boolVal ? 1 : 0)
                       : r.value->vt == VT_I2 ? r.value->iVal
                       : r.value->vt == VT_I4 ? r.value->lVal
                                              : r.value->dblVal;
        EXPECT_NEAR(value, m.value, 1e-9) << narrow(m.name);
    }
    CallResult description = camera_.get(L"Description");
    ASSERT_EQ(description.value->vt, VT_BSTR);
    EXPECT_EQ(std::wstring(description.value->bstrVal), L"Vantry Simulated Camera");
    // Read-only members refuse a write.
    EXPECT_EQ(camera_.put(L"CameraXSize", longArg(10)).hr, DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(camera_.get(L"NoSuchMember").hr, DISP_E_UNKNOWNNAME);
}

TEST_F(CameraMembersTest, SettingsComeFromTheProfileWhenConnecting) {
    configure({{"CameraXSize", "640"}, {"CameraYSize", "480"}, {"MaxBinX", "99"}, {"MaxADU", "4095"},
               {"HasShutter", "False"}, {"PixelSize", "3.76"}});
    camera_.connect();
    EXPECT_EQ(camera_.getLong(L"CameraXSize"), 640);
    EXPECT_EQ(camera_.getLong(L"NumY"), 480);
    EXPECT_EQ(camera_.getLong(L"MaxBinX"), 16);   // out of range: the nearest allowed
    EXPECT_EQ(camera_.getLong(L"MaxADU"), 4095);
    EXPECT_FALSE(camera_.getBool(L"HasShutter"));
    EXPECT_DOUBLE_EQ(camera_.getDouble(L"PixelSizeY"), 3.76);
    // A change while connected waits for the next connection.
    configure({{"CameraXSize", "800"}});
    EXPECT_EQ(camera_.getLong(L"CameraXSize"), 640);
    camera_.set(L"Connected", boolArg(false));
    camera_.connect();
    EXPECT_EQ(camera_.getLong(L"CameraXSize"), 800);
}

TEST_F(CameraMembersTest, ConnectedReadsTrueOnlyAfterTheConnectDelay) {
    configure({{"ConnectDelayMs", "150"}});
    const Clock::time_point start = Clock::now();
    camera_.set(L"Connected", boolArg(true));
    EXPECT_FALSE(camera_.getBool(L"Connected"));
    EXPECT_EQ(camera_.get(L"CameraXSize").hr, DISP_E_EXCEPTION);
    ASSERT_TRUE(waitFor([&] { return camera_.getBool(L"Connected"); }));
    EXPECT_GE(secondsSince(start), 0.15);
    EXPECT_EQ(camera_.getLong(L"CameraXSize"), 1391);
}

// ---- what a driver refuses ----

struct Refusal {
    const char *label;
    std::vector<std::pair<const char *, std::string>> settings;
    std::function<void(const CameraClient &)> prepare;
    std::function<CallResult(const CameraClient &)> action;
    const wchar_t *expected;   // part of the description
};

void noPreparation(const CameraClient &) {}

const Refusal kRefusals[] = {
    {"BinX zero", {}, noPreparation, [](auto &c) { return c.put(L"BinX", longArg(0)); }, L"BinX must be between 1 and MaxBinX (4)"},
    {"BinX over MaxBinX", {}, noPreparation, [](auto &c) { return c.put(L"BinX", longArg(5)); }, L"BinX must be between 1 and MaxBinX (4)"},
    {"BinY over a configured MaxBinY", {{"MaxBinY", "2"}}, noPreparation,
     [](auto &c) { return c.put(L"BinY", longArg(3)); }, L"BinY must be between 1 and MaxBinY (2)"},
    {"negative duration", {}, noPreparation,
     [](auto &c) { return c.call(L"StartExposure", {doubleArg(-0.5), boolArg(true)}); }, L"duration must be between 0"},
    {"NumX zero", {}, [](auto &c) { c.set(L"NumX", longArg(0)); },
     [](auto &c) { return c.call(L"StartExposure", {doubleArg(0.01), boolArg(true)}); }, L"NumX must be at least 1"},
    {"negative StartY", {}, [](auto &c) { c.set(L"StartY", longArg(-1)); },
     [](auto &c) { return c.call(L"StartExposure", {doubleArg(0.01), boolArg(true)}); }, L"StartY must not be negative"},
    {"sub-frame wider than the chip", {}, [](auto &c) { c.set(L"StartX", longArg(1)); },
     [](auto &c) { return c.call(L"StartExposure", {doubleArg(0.01), boolArg(true)}); },
     L"StartX + NumX (1 + 1391) must be at most CameraXSize / BinX (1391)"},
    {"full-size sub-frame after binning", {},
     [](auto &c) {
         c.set(L"BinX", longArg(2));
         c.set(L"BinY", longArg(2));
     },
     [](auto &c) { return c.call(L"StartExposure", {doubleArg(0.01), boolArg(true)}); },
     L"StartX + NumX (0 + 1391) must be at most CameraXSize / BinX (695)"},
    {"sub-frame taller than the binned chip", {},
     [](auto &c) {
         c.set(L"BinX", longArg(3));
         c.set(L"BinY", longArg(3));
         c.set(L"NumX", longArg(463));
         c.set(L"NumY", longArg(300));
         c.set(L"StartY", longArg(47));
     },
     [](auto &c) { return c.call(L"StartExposure", {doubleArg(0.01), boolArg(true)}); },
     L"StartY + NumY (47 + 300) must be at most CameraYSize / BinY (346)"},
    {"asymmetric binning", {}, [](auto &c) { c.set(L"BinX", longArg(2)); },
     [](auto &c) { return c.call(L"StartExposure", {doubleArg(0.01), boolArg(true)}); }, L"CanAsymmetricBin is false"},
    {"exposure while exposing", {}, [](auto &c) { c.invoke(L"StartExposure", {doubleArg(5.0), boolArg(true)}); },
     [](auto &c) { return c.call(L"StartExposure", {doubleArg(0.01), boolArg(true)}); }, L"busy with an exposure"},
    {"ImageArray before the first image", {}, noPreparation, [](auto &c) { return c.get(L"ImageArray"); },
     L"There is no image"},
    {"ImageArray while exposing", {}, [](auto &c) { c.invoke(L"StartExposure", {doubleArg(5.0), boolArg(true)}); },
     [](auto &c) { return c.get(L"ImageArray"); }, L"not ready yet"},
    {"LastExposureDuration before an exposure", {}, noPreparation, [](auto &c) { return c.get(L"LastExposureDuration"); },
     L"No exposure has been taken yet"},
    {"StopExposure without the capability", {{"CanStopExposure", "False"}}, noPreparation,
     [](auto &c) { return c.call(L"StopExposure"); }, L"CanStopExposure is false"},
    {"AbortExposure without the capability", {{"CanAbortExposure", "False"}}, noPreparation,
     [](auto &c) { return c.call(L"AbortExposure"); }, L"CanAbortExposure is false"},
    {"set-point below -50", {}, noPreparation, [](auto &c) { return c.put(L"SetCCDTemperature", doubleArg(-50.5)); },
     L"between -50 and 30"},
    {"set-point above +30", {}, noPreparation, [](auto &c) { return c.put(L"SetCCDTemperature", doubleArg(31)); },
     L"between -50 and 30"},
    {"set-point without a cooler", {{"CanSetCCDTemperature", "False"}}, noPreparation,
     [](auto &c) { return c.put(L"SetCCDTemperature", doubleArg(-10)); }, L"no cooler"},
    {"CoolerOn without a cooler", {{"CanSetCCDTemperature", "False"}}, noPreparation,
     [](auto &c) { return c.put(L"CoolerOn", boolArg(true)); }, L"no cooler"},
    {"reading CoolerOn without a cooler", {{"CanSetCCDTemperature", "False"}}, noPreparation,
     [](auto &c) { return c.get(L"CoolerOn"); }, L"no cooler"},
    {"CoolerPower when not reported", {{"CanGetCoolerPower", "False"}}, noPreparation,
     [](auto &c) { return c.get(L"CoolerPower"); }, L"CanGetCoolerPower is false"},
    {"PulseGuide without a guide port", {{"CanPulseGuide", "False"}}, noPreparation,
     [](auto &c) { return c.call(L"PulseGuide", {shortArg(0), longArg(100)}); }, L"no guide port"},
    {"PulseGuide in direction 4", {}, noPreparation,
     [](auto &c) { return c.call(L"PulseGuide", {shortArg(4), longArg(100)}); }, L"direction must be 0 (north)"},
    {"PulseGuide in direction -1", {}, noPreparation,
     [](auto &c) { return c.call(L"PulseGuide", {shortArg(-1), longArg(100)}); }, L"direction must be 0 (north)"},
    {"PulseGuide for a negative time", {}, noPreparation,
     [](auto &c) { return c.call(L"PulseGuide", {shortArg(2), longArg(-5)}); }, L"guide pulse must last"},
};

// One object per case, so that nothing carries over; the registry stays,
// with each case's settings removed afterwards.
TEST_F(CameraMembersTest, RefusalsCarryADescriptionTheUserCanActOn) {
    object_.reset();
    for (const Refusal &r : kRefusals) {
        SCOPED_TRACE(r.label);
        configure(r.settings);
        platform::ComPtr<IDispatch> object = createCamera();
        ASSERT_TRUE(object);
        CameraClient camera(object.get());
        camera.connect();
        r.prepare(camera);
        CallResult result = r.action(camera);
        EXPECT_EQ(result.hr, DISP_E_EXCEPTION);
        EXPECT_NE(result.error.find(r.expected), std::wstring::npos) << narrow(result.error);
        for (const auto &setting : r.settings) {
            platform::UniqueRegKey key;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProfileKey, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
            RegDeleteValueA(key.get(), setting.first);
        }
    }
}

TEST_F(CameraMembersTest, AcceptsTheEdgesOfWhatIsAllowed) {
    camera_.connect();
    // The largest binning, and a sub-frame exactly filling the binned chip.
    camera_.set(L"BinX", longArg(4));
    camera_.set(L"BinY", longArg(4));
    camera_.set(L"StartX", longArg(1));
    camera_.set(L"NumX", longArg(346));   // 1391 / 4 = 347
    camera_.set(L"StartY", longArg(59));
    camera_.set(L"NumY", longArg(200));   // 1039 / 4 = 259
    Image image = camera_.expose(0.0);
    EXPECT_EQ(image.width, 346);
    EXPECT_EQ(image.height, 200);
    // Stopping or aborting with nothing going on does nothing.
    camera_.invoke(L"StopExposure");
    camera_.invoke(L"AbortExposure");
    EXPECT_TRUE(camera_.getBool(L"ImageReady"));
    // Set-points at both ends of the range.
    camera_.set(L"SetCCDTemperature", doubleArg(-50));
    camera_.set(L"SetCCDTemperature", doubleArg(30));
    EXPECT_DOUBLE_EQ(camera_.getDouble(L"SetCCDTemperature"), 30);
    camera_.invoke(L"PulseGuide", {shortArg(3), longArg(0)});
}

// ---- exposures in real time ----

using CameraExposureTest = CameraTest;

TEST_F(CameraExposureTest, StateRunsExposingReadingIdleInRealTime) {
    camera_.connect();
    const Clock::time_point start = Clock::now();
    camera_.invoke(L"StartExposure", {doubleArg(0.05), boolArg(true)});
    EXPECT_LT(secondsSince(start), 0.04);   // returns at once
    std::vector<LONG> states;
    double readyAfter = 0;
    while (secondsSince(start) < 5) {
        LONG state = camera_.getLong(L"CameraState");
        if (states.empty() || states.back() != state) states.push_back(state);
        if (camera_.getBool(L"ImageReady")) {
            readyAfter = secondsSince(start);
            LONG final = camera_.getLong(L"CameraState");
            if (states.back() != final) states.push_back(final);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(readyAfter, 0.0) << "no image within 5 s";
    EXPECT_EQ(states, (std::vector<LONG>{2, 3, 0}));
    // The exposure, then the read-out of 1.4 million pixels (about 0.1 s).
    EXPECT_GE(readyAfter, 0.05 + 0.09);

    Image image = camera_.image();
    EXPECT_EQ(image.width, 1391);
    EXPECT_EQ(image.height, 1039);
    EXPECT_NEAR(image.median(), 1000.0, 20.0);   // bias and a little sky
    EXPECT_DOUBLE_EQ(camera_.getDouble(L"LastExposureDuration"), 0.05);
    CallResult startTime = camera_.get(L"LastExposureStartTime");
    ASSERT_EQ(startTime.value->vt, VT_BSTR);
    EXPECT_TRUE(isIsoTimestamp(narrow(startTime.value->bstrVal))) << narrow(startTime.value->bstrVal);
    // Every read hands over the same image.
    EXPECT_EQ(camera_.image().pixels, image.pixels);
}

// Arrays are handed out over the camera's own pixels, and those pixels are
// written into again for a later frame; a client's array must never change
// under it.
TEST_F(CameraExposureTest, AHeldImageArrayKeepsItsFrameWhileLaterFramesAreTaken) {
    camera_.connect();
    camera_.set(L"NumX", longArg(300));
    camera_.set(L"NumY", longArg(200));
    const Image first = camera_.expose(0.01);
    CallResult held = camera_.get(L"ImageArray");
    ASSERT_TRUE(held.ok());
    auto heldPixels = [&] {
        platform::SafeArrayDataAccess data(held.value->parray);
        const auto *values = static_cast<const int32_t *>(data.data());
        return std::vector<int32_t>(values, values + first.pixels.size());
    };
    ASSERT_EQ(heldPixels(), first.pixels);

    // Frames of the same size, then of another size and back, taken while
    // the array is held; each with its own noise.
    const Image second = camera_.expose(0.01);
    EXPECT_NE(second.pixels, first.pixels);
    camera_.set(L"NumX", longArg(100));
    camera_.set(L"NumY", longArg(50));
    const Image smaller = camera_.expose(0.01);
    EXPECT_EQ(smaller.width, 100);
    EXPECT_EQ(smaller.height, 50);
    camera_.set(L"NumX", longArg(300));
    camera_.set(L"NumY", longArg(200));
    const Image third = camera_.expose(0.01);
    EXPECT_NE(third.pixels, second.pixels);
    EXPECT_EQ(heldPixels(), first.pixels);

    // Once no array is held, the next frame of that size reuses the pixels,
    // and still reads as a frame of its own.
    held = {};
    CallResult before = camera_.get(L"ImageArray");
    ASSERT_TRUE(before.ok());
    const void *pixelsBefore = before.value->parray->pvData;
    before = {};
    const Image fourth = camera_.expose(0.01);
    EXPECT_NE(fourth.pixels, third.pixels);
    EXPECT_NEAR(fourth.median(), third.median(), 20.0);
    CallResult after = camera_.get(L"ImageArray");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value->parray->pvData, pixelsBefore);
}

// The camera may go before the arrays it handed out.
TEST_F(CameraExposureTest, AnImageArrayOutlivesTheCamera) {
    platform::ComPtr<IDispatch> other = createCamera();
    ASSERT_TRUE(other);
    CameraClient camera(other.get());
    camera.connect();
    camera.set(L"NumX", longArg(64));
    camera.set(L"NumY", longArg(32));
    const Image image = camera.expose(0.01);
    CallResult held = camera.get(L"ImageArray");
    ASSERT_TRUE(held.ok());
    other.reset();
    platform::SafeArrayDataAccess data(held.value->parray);
    const auto *values = static_cast<const int32_t *>(data.data());
    EXPECT_EQ(std::vector<int32_t>(values, values + image.pixels.size()), image.pixels);
}

TEST_F(CameraExposureTest, BinnedImageArrayIsRowMajorAlongX) {
    camera_.connect();
    camera_.set(L"BinX", longArg(2));
    camera_.set(L"BinY", longArg(2));
    camera_.set(L"NumX", longArg(695));
    camera_.set(L"NumY", longArg(519));
    Image binned = camera_.expose(0.3);
    ASSERT_EQ(binned.width, 695);
    ASSERT_EQ(binned.height, 519);
    // The sky gets brighter to the right, along dimension 1.
    double left = 0, right = 0;
    for (int y = 0; y < binned.height; ++y) {
        left += binned.at(5, y);
        right += binned.at(binned.width - 6, y);
    }
    EXPECT_GT(right - left, 3.0 * binned.height);
}

TEST_F(CameraExposureTest, StopExposureKeepsTheChargeCollectedSoFar) {
    camera_.connect();
    camera_.set(L"BinX", longArg(4));
    camera_.set(L"BinY", longArg(4));
    camera_.set(L"NumX", longArg(347));
    camera_.set(L"NumY", longArg(259));
    const Clock::time_point start = Clock::now();
    camera_.invoke(L"StartExposure", {doubleArg(10.0), boolArg(true)});
    std::this_thread::sleep_for(300ms);
    camera_.invoke(L"StopExposure");
    ASSERT_TRUE(waitFor([&] { return camera_.getBool(L"ImageReady"); }, 3s));
    EXPECT_LT(secondsSince(start), 2.0);
    const double duration = camera_.getDouble(L"LastExposureDuration");
    EXPECT_GE(duration, 0.3);
    EXPECT_LT(duration, 1.0);
    // Sky and dark current of sixteen pixels for that long, not for 10 s.
    Image image = camera_.image();
    const double perSecond = 16 * (20.0 + 2.5);
    EXPECT_NEAR(image.median() - 1000.0, perSecond * duration, 0.2 * perSecond * duration + 5);
}

TEST_F(CameraExposureTest, AbortExposureDiscardsTheImage) {
    camera_.connect();
    camera_.invoke(L"StartExposure", {doubleArg(5.0), boolArg(true)});
    EXPECT_FALSE(camera_.getBool(L"ImageReady"));
    camera_.invoke(L"AbortExposure");
    EXPECT_EQ(camera_.getLong(L"CameraState"), 0);
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(camera_.getBool(L"ImageReady"));
    EXPECT_EQ(camera_.get(L"ImageArray").hr, DISP_E_EXCEPTION);
    // And the camera is ready for the next one.
    Image next = camera_.expose(0.01);
    EXPECT_EQ(next.width, 1391);
}

TEST_F(CameraExposureTest, DisconnectingMidExposureLeavesNothingBehind) {
    camera_.connect();
    camera_.invoke(L"StartExposure", {doubleArg(0.2), boolArg(true)});
    camera_.set(L"Connected", boolArg(false));
    std::this_thread::sleep_for(400ms);
    camera_.connect();
    EXPECT_EQ(camera_.getLong(L"CameraState"), 0);
    EXPECT_FALSE(camera_.getBool(L"ImageReady"));
}

TEST_F(CameraExposureTest, DarkFramesShowNoSkyUnlessThereIsNoShutter) {
    auto binnedMedianAboveBias = [&](bool light) {
        camera_.set(L"BinX", longArg(4));
        camera_.set(L"BinY", longArg(4));
        camera_.set(L"NumX", longArg(347));
        camera_.set(L"NumY", longArg(259));
        return camera_.expose(0.2, light).median() - 1000.0;
    };
    // Sixteen pixels' dark current (2.5 ADU/s each) and sky (20 ADU/s).
    const double dark = 16 * 2.5 * 0.2, sky = 16 * 20.0 * 0.2;
    camera_.connect();
    EXPECT_NEAR(binnedMedianAboveBias(false), dark, 8);
    EXPECT_NEAR(binnedMedianAboveBias(true), dark + sky, 15);

    configure({{"HasShutter", "False"}});
    camera_.set(L"Connected", boolArg(false));
    camera_.connect();
    EXPECT_NEAR(binnedMedianAboveBias(false), dark + sky, 15);
}

// ---- cooling ----

TEST_F(CameraTest, CoolerPullsDownToTheSetPointAndWarmsUpWhenOff) {
    configure({{"CoolingRate", "200"}});   // degrees per second: a test cannot wait minutes
    camera_.connect();
    camera_.set(L"SetCCDTemperature", doubleArg(-10.0));
    camera_.set(L"CoolerOn", boolArg(true));
    EXPECT_TRUE(camera_.getBool(L"CoolerOn"));
    EXPECT_GT(camera_.getDouble(L"CoolerPower"), 50.0);   // pulling down hard
    ASSERT_TRUE(waitFor([&] { return std::abs(camera_.getDouble(L"CCDTemperature") + 10.0) < 0.1; }, 3s));
    std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(camera_.getDouble(L"CCDTemperature"), -10.0, 0.05);
    // Holding 30 degrees below ambient.
    EXPECT_NEAR(camera_.getDouble(L"CoolerPower"), 100.0 * 30.0 / 45.0, 2.0);
    EXPECT_DOUBLE_EQ(camera_.getDouble(L"HeatSinkTemperature"), 20.0);

    camera_.set(L"CoolerOn", boolArg(false));
    EXPECT_EQ(camera_.getDouble(L"CoolerPower"), 0.0);
    ASSERT_TRUE(waitFor([&] { return camera_.getDouble(L"CCDTemperature") > 19.9; }, 3s));
}

TEST_F(CameraTest, CoolerMovesNoFasterThanItsRate) {
    camera_.connect();   // the default: 1 degree per second
    const Clock::time_point start = Clock::now();
    camera_.set(L"SetCCDTemperature", doubleArg(-20.0));
    camera_.set(L"CoolerOn", boolArg(true));
    std::this_thread::sleep_for(300ms);
    const double temperature = camera_.getDouble(L"CCDTemperature");
    EXPECT_LT(temperature, 20.0 - 0.25);
    EXPECT_GE(temperature, 20.0 - secondsSince(start) - 1e-6);
}

// Each host command is a fresh process with a fresh camera object: the
// cooler and the chip's temperature carry over through the profile.
TEST_F(CameraTest, CoolerStateOutlivesTheCameraObject) {
    configure({{"CoolingRate", "200"}});
    camera_.connect();
    camera_.set(L"SetCCDTemperature", doubleArg(-5.0));
    camera_.set(L"CoolerOn", boolArg(true));
    ASSERT_TRUE(waitFor([&] { return std::abs(camera_.getDouble(L"CCDTemperature") + 5.0) < 0.05; }, 3s));
    camera_.set(L"Connected", boolArg(false));
    object_.reset();

    platform::ComPtr<IDispatch> next = createCamera();
    CameraClient later(next.get());
    later.connect();
    EXPECT_TRUE(later.getBool(L"CoolerOn"));
    EXPECT_DOUBLE_EQ(later.getDouble(L"SetCCDTemperature"), -5.0);
    EXPECT_NEAR(later.getDouble(L"CCDTemperature"), -5.0, 0.1);
}

// Two processes on one camera: one that only looks stores nothing when it
// ends, so it never writes back the state it read over a change that the
// other made meanwhile; a change of nothing is not stored either.
TEST_F(CameraTest, OnlyACoolerChangeIsStored) {
    configure({{"CoolingRate", "200"}});
    camera_.connect();
    camera_.set(L"SetCCDTemperature", doubleArg(-10.0));
    camera_.set(L"CoolerOn", boolArg(true));
    const fake::StoredValue changed = fake::ReadValue(kProfileKey, "CoolerStateTime", HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(changed.found);

    {   // The looker starts from the stored state, reads, and goes.
        platform::ComPtr<IDispatch> looker = createCamera();
        CameraClient looking(looker.get());
        looking.connect();
        EXPECT_TRUE(looking.getBool(L"CoolerOn"));
        looking.getDouble(L"CCDTemperature");
        looking.set(L"CoolerOn", boolArg(true));              // as it is: no change
        looking.set(L"SetCCDTemperature", doubleArg(-10.0));   // as it is: no change
        looking.set(L"Connected", boolArg(false));
    }
    EXPECT_EQ(fake::ReadValue(kProfileKey, "CoolerStateTime", HKEY_LOCAL_MACHINE).bytes, changed.bytes);

    // The first object stays connected while another changes the set-point;
    // its disconnection and end afterwards do not put its -10 back.
    platform::ComPtr<IDispatch> other = createCamera();
    CameraClient second(other.get());
    second.connect();
    second.set(L"SetCCDTemperature", doubleArg(-5.0));
    camera_.set(L"Connected", boolArg(false));
    object_.reset();
    second.set(L"Connected", boolArg(false));
    other = {};

    platform::ComPtr<IDispatch> next = createCamera();
    CameraClient later(next.get());
    later.connect();
    EXPECT_TRUE(later.getBool(L"CoolerOn"));
    EXPECT_DOUBLE_EQ(later.getDouble(L"SetCCDTemperature"), -5.0);
}

// A stored state is moved on by the time since it was stored, at the
// cooler's rate (the default 1 degree per second, ambient 20).
TEST_F(CameraTest, StoredCoolerStateIsAdvancedByTheTimeThatPassed) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    struct Case {
        const char *what;
        bool on;
        double setPoint, temperature, secondsAgo, expected;
    } cases[] = {
        {"cooled down meanwhile", true, -10.0, 20.0, 120.0, -10.0},
        {"warmed up with the cooler off", false, -10.0, -10.0, 120.0, 20.0},
        {"half way down", true, -10.0, 20.0, 10.0, 10.0},
        {"stored in the future: taken as now", true, -10.0, 0.0, -600.0, 0.0},
    };
    for (const Case &c : cases) {
        configure({{"CoolerOn", c.on ? "True" : "False"},
                   {"SetPoint", std::to_string(c.setPoint)},
                   {"ChipTemperature", std::to_string(c.temperature)},
                   {"CoolerStateTime", std::to_string(now - c.secondsAgo)}});
        platform::ComPtr<IDispatch> fresh = createCamera();
        CameraClient camera(fresh.get());
        camera.connect();
        EXPECT_EQ(camera.getBool(L"CoolerOn"), c.on) << c.what;
        // The chip moves on at up to 1 degree a second while this test runs.
        const double late =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - now;
        EXPECT_NEAR(camera.getDouble(L"CCDTemperature"), c.expected, 0.5 + late) << c.what;
        camera.set(L"Connected", boolArg(false));
    }
}

// With the light panel over the telescope a light frame is a flat: evenly
// lit, darker towards the corners, no stars, brighter the longer it lasts.
TEST_F(CameraTest, LightPanelGivesFlatsThatScaleWithTheExposure) {
    configure({{"LightPanel", "True"}});
    camera_.connect();
    auto boxMean = [](const Image &image, int cx, int cy) {
        double sum = 0;
        for (int y = cy - 10; y < cy + 10; ++y)
            for (int x = cx - 10; x < cx + 10; ++x) sum += image.at(x, y);
        return sum / 400.0 - 1000.0;   // above the bias
    };
    const Image one = camera_.expose(1.0);
    const Image two = camera_.expose(2.0);
    const int w = one.width, h = one.height;
    const double centre = boxMean(one, w / 2, h / 2);
    EXPECT_GT(centre, 1000.0);
    EXPECT_NEAR(boxMean(two, w / 2, h / 2) / centre, 2.0, 0.05);
    for (auto [x, y] : {std::pair{10, 10}, {w - 10, 10}, {10, h - 10}, {w - 10, h - 10}})
        EXPECT_NEAR(boxMean(one, x, y) / centre, 0.7, 0.05) << "corner " << x << ", " << y;
    // No stars: nothing stands far above the centre's level but a few hot pixels.
    int bright = 0;
    for (int32_t v : one.pixels) bright += v > 1000.0 + centre + 500.0;
    EXPECT_LT(bright, 50);
}

// ---- guiding ----

TEST_F(CameraTest, PulseGuidingMovesTheStarsByRateTimesDuration) {
    configure({{"GuideRate", "40"}});   // pixels per second, so that a short pulse shows
    camera_.connect();
    // Found on a quick binned frame, then measured on a small sub-frame
    // around it, which reads out quickly.
    camera_.set(L"BinX", longArg(4));
    camera_.set(L"BinY", longArg(4));
    camera_.set(L"NumX", longArg(347));
    camera_.set(L"NumY", longArg(259));
    auto [px, py] = camera_.expose(0.1).peak(10);
    camera_.set(L"BinX", longArg(1));
    camera_.set(L"BinY", longArg(1));
    const int left = px * 4 + 2 - 30, top = py * 4 + 2 - 30;
    camera_.set(L"StartX", longArg(left));
    camera_.set(L"StartY", longArg(top));
    camera_.set(L"NumX", longArg(61));
    camera_.set(L"NumY", longArg(61));
    auto [x, y] = camera_.expose(0.3).centroid(30, 30);

    struct Pulse {
        SHORT direction;
        double dx, dy;
    } pulses[] = {{2, 5, 0}, {0, 0, -5}};   // east, north; 125 ms each
    for (const Pulse &p : pulses) {
        camera_.invoke(L"PulseGuide", {shortArg(p.direction), longArg(125)});
        EXPECT_TRUE(camera_.getBool(L"IsPulseGuiding"));
        ASSERT_TRUE(waitFor([&] { return !camera_.getBool(L"IsPulseGuiding"); }, 2s));
        Image after = camera_.expose(0.3);
        auto [x1, y1] = after.centroid(static_cast<int>(std::lround(x + p.dx)), static_cast<int>(std::lround(y + p.dy)));
        EXPECT_NEAR(x1 - x, p.dx, 0.3) << "direction " << p.direction;
        EXPECT_NEAR(y1 - y, p.dy, 0.3) << "direction " << p.direction;
        x = x1;
        y = y1;
    }
}

// ---- setup dialog ----

// Answers the setup prompts by setting name; anything not scripted keeps
// its offered default.
class SetupScript {
public:
    SetupScript() {
        PLATFORM_DIALOG_HANDLER handler{this, &onBox, &onList, &onText};
        PlatformSetDialogHandler(&handler);
    }
    ~SetupScript() { PlatformSetDialogHandler(nullptr); }

    std::map<std::string, std::deque<std::string>> text;   // "\x18" cancels
    std::map<std::string, int> lists;
    std::vector<std::string> boxes;
    int prompts = 0;

private:
    static std::string settingName(const char *prompt) {
        std::string p = prompt ? prompt : "";
        size_t open = p.rfind('('), close = p.rfind(')');
        return open != std::string::npos && close > open ? p.substr(open + 1, close - open - 1) : p;
    }
    static int onBox(void *self, LPCSTR text, LPCSTR, UINT) {
        static_cast<SetupScript *>(self)->boxes.emplace_back(text);
        return IDOK;
    }
    static int onList(void *context, LPCSTR title, const LPCSTR *, int, int preselected) {
        auto *self = static_cast<SetupScript *>(context);
        ++self->prompts;
        auto it = self->lists.find(settingName(title));
        return it == self->lists.end() ? preselected : it->second;
    }
    static BOOL onText(void *context, LPCSTR, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer, DWORD size) {
        auto *self = static_cast<SetupScript *>(context);
        ++self->prompts;
        std::string answer = defaultText;
        auto it = self->text.find(settingName(prompt));
        if (it != self->text.end() && !it->second.empty()) {
            answer = it->second.front();
            it->second.pop_front();
        }
        if (answer == "\x18") return FALSE;
        std::snprintf(buffer, size, "%s", answer.c_str());
        return TRUE;
    }
};

TEST_F(CameraTest, SetupDialogStoresWhatTheUserEnters) {
    SetupScript script;
    script.text["CameraXSize"] = {"800"};
    script.text["CameraYSize"] = {"tall", "20000", "600"};   // two refused answers first
    script.text["PixelSize"] = {"3.8"};
    script.lists["HasShutter"] = 1;   // No
    camera_.invoke(L"SetupDialog");
    EXPECT_EQ(script.boxes.size(), 2u);
    for (const std::string &box : script.boxes)
        EXPECT_NE(box.find("between 16 and 16384"), std::string::npos) << box;
    EXPECT_EQ(fake::ReadValue(kProfileKey, "CameraXSize", HKEY_LOCAL_MACHINE).bytes, std::string("800", 4));

    camera_.connect();
    EXPECT_EQ(camera_.getLong(L"CameraXSize"), 800);
    EXPECT_EQ(camera_.getLong(L"CameraYSize"), 600);
    EXPECT_DOUBLE_EQ(camera_.getDouble(L"PixelSizeX"), 3.8);
    EXPECT_FALSE(camera_.getBool(L"HasShutter"));
    EXPECT_TRUE(camera_.getBool(L"CanPulseGuide"));   // kept its default
}

TEST_F(CameraTest, CancellingTheSetupDialogChangesNothing) {
    SetupScript script;
    script.text["CameraXSize"] = {"800"};
    script.text["MaxADU"] = {"\x18"};
    camera_.invoke(L"SetupDialog");
    EXPECT_EQ(script.prompts, 6);   // stopped at MaxADU
    EXPECT_FALSE(fake::ReadValue(kProfileKey, "CameraXSize", HKEY_LOCAL_MACHINE).found);
}

// ---- two clients at once ----

TEST_F(CameraTest, ConcurrentCallsFromTwoThreads) {
    configure({{"CoolingRate", "50"}});
    camera_.connect();
    platform::ComPtr<IDispatch> second = createCamera();
    ASSERT_TRUE(second);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // One thread takes small exposures while another polls and changes the
    // cooler and guiding: all on one object.
    std::thread exposer([&] {
        platform::ComInit com;
        camera_.set(L"NumX", longArg(200));
        camera_.set(L"NumY", longArg(150));
        for (int i = 0; i < 8; ++i) {
            Image image = camera_.expose(0.01, i % 2 == 0);
            if (image.width != 200 || image.height != 150) ++failures;
        }
        done = true;
    });
    std::thread poller([&] {
        platform::ComInit com;
        double setPoint = -5;
        while (!done) {
            for (const wchar_t *name : {L"CameraState", L"ImageReady", L"CCDTemperature", L"CoolerPower",
                                        L"IsPulseGuiding", L"BinX"})
                if (!camera_.get(name).ok()) ++failures;
            if (!camera_.put(L"SetCCDTemperature", doubleArg(setPoint)).ok()) ++failures;
            if (!camera_.put(L"CoolerOn", boolArg(true)).ok()) ++failures;
            if (!camera_.call(L"PulseGuide", {shortArg(2), longArg(5)}).ok()) ++failures;
            // Copying an image out while the next exposure starts: its
            // array must not be reused for the next frame meanwhile.
            CallResult image = camera_.get(L"ImageArray");
            if (image.ok() ? image.value->vt != (VT_ARRAY | VT_I4) : image.error.find(L"image") == std::wstring::npos)
                ++failures;
            setPoint = -setPoint;
        }
    });
    // A second object of the same class, used meanwhile from this thread,
    // keeps its own state.
    CameraClient other(second.get());
    other.connect();
    other.set(L"BinX", longArg(2));
    other.set(L"BinY", longArg(2));
    other.set(L"NumX", longArg(100));
    other.set(L"NumY", longArg(100));
    Image small = other.expose(0.01);
    EXPECT_EQ(small.width, 100);
    exposer.join();
    poller.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(camera_.getLong(L"BinX"), 1);
}

}  // namespace
