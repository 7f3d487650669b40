// The bridge as any automation client meets it, called by name against
// Debian's INDI CCD simulator: what the plug-in does not show (value types,
// capabilities, exposure states, the checks made before a request reaches
// the device, error descriptions, cooling order) and the setup dialog.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "indi_fixture.h"
#include "scripted_server.h"
#include "variants.h"
#include "platform/strings.h"

namespace inditest {
namespace {

using namespace std::chrono_literals;
using indi_bridge::Property;
using indi_bridge::PropertyState;

// The ports are distinct, so the suite's shared server on kPort, the servers started inside single
// tests, the silent listener and the unused kNobodyPort never compete for one address.
constexpr int kPort = 7624;
constexpr int kNobodyPort = 7631;
constexpr int kDoomedPort = 7641;
constexpr int kSilentPort = 7651;
constexpr int kScriptedPort = 7661;

// Converts wide member names and BSTR descriptions to UTF-8, so they can go into gtest messages
// and be searched with std::string::find.
std::string Narrow(const std::wstring &text) { return platform::toUtf8(text); }

using testsupport::boolArg;
using testsupport::doubleArg;
using testsupport::longArg;
using testsupport::shortArg;

// Holds the result of one late-bound call. hr starts as E_FAIL, so an Outcome that was never
// filled in does not pass ok(). value receives whatever the member returned.
struct Outcome {
    HRESULT hr = E_FAIL;
    std::string error;   // EXCEPINFO's description
    platform::UniqueVariant value;
    bool ok() const { return SUCCEEDED(hr); }
};

// Late-bound calls by name, as the plug-in makes them.
class Driver {
public:
    // Takes ownership of the dispatch pointer. Every call looks the member's DISPID up again by
    // name, as a script client would.
    explicit Driver(platform::ComPtr<IDispatch> object) : object_(std::move(object)) {}

    Outcome Get(const wchar_t *name) const { return Call(name, DISPATCH_PROPERTYGET, {}); }
    // A property put must carry exactly one named argument, DISPID_PROPERTYPUT; Call adds it
    // whenever the flags are DISPATCH_PROPERTYPUT.
    Outcome Put(const wchar_t *name, VARIANT value) const { return Call(name, DISPATCH_PROPERTYPUT, {value}); }
    // Arguments in the order a caller writes them.
    Outcome Invoke(const wchar_t *name, std::vector<VARIANT> args = {}) const {
        // IDispatch takes rgvarg last argument first. So StartExposure(duration, light) written
        // here is passed on as {light, duration}.
        return Call(name, DISPATCH_METHOD, {args.rbegin(), args.rend()});
    }

    // A failed call or a wrong VARTYPE is recorded as a non-fatal failure that names the member,
    // and boolVal is still returned. VARIANT_TRUE is -1, so any nonzero value counts as true.
    bool GetBool(const wchar_t *name) const {
        Outcome o = Get(name);
        EXPECT_TRUE(o.ok()) << Narrow(name) << ": " << o.error;
        EXPECT_EQ(o.value->vt, VT_BOOL) << Narrow(name);
        return o.value->boolVal != VARIANT_FALSE;
    }
    // Works like GetBool for VT_R8 members: a failure or wrong type is reported, and dblVal is
    // returned anyway.
    double GetDouble(const wchar_t *name) const {
        Outcome o = Get(name);
        EXPECT_TRUE(o.ok()) << Narrow(name) << ": " << o.error;
        EXPECT_EQ(o.value->vt, VT_R8) << Narrow(name);
        return o.value->dblVal;
    }
    // Records a failing Outcome with a label and the device's description without stopping the
    // test; used for steps whose result only matters if it went wrong.
    void Expect(const Outcome &o, const char *what) const { EXPECT_TRUE(o.ok()) << what << ": " << o.error; }

private:
    // Resolves the name first. If the lookup fails, that HRESULT is returned and error stays
    // empty. The description text is read only when the object filled EXCEPTINFO, which the tests
    // expect together with DISP_E_EXCEPTION.
    Outcome Call(const wchar_t *name, WORD flags, std::vector<VARIANT> reversed) const {
        Outcome out;
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        out.hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(out.hr)) return out;
        DISPID put = DISPID_PROPERTYPUT;
        // The DISPPARAMS fields are the arguments, the named-argument ids, the argument count and
        // the named count. Only property puts have a named argument.
        DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                          static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        platform::UniqueExcepInfo info;
        UINT argError = 0;
        out.hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, out.value.get(), info.get(), &argError);
        if (info->bstrDescription)
            out.error = Narrow(std::wstring(info->bstrDescription, SysStringLen(info->bstrDescription)));
        return out;
    }
    platform::ComPtr<IDispatch> object_;
};

// Widens each char of kProgId to one wchar_t, which is correct for an ASCII ProgID. It then
// resolves the CLSID and creates an in-process instance through IDispatch. Failures are recorded,
// but the possibly empty pointer is still returned.
platform::ComPtr<IDispatch> CreateBridge() {
    platform::ComPtr<IDispatch> object;
    CLSID clsid{};
    std::wstring progId(kProgId, kProgId + std::char_traits<char>::length(kProgId));
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()), S_OK);
    return object;
}

// The base fixture for every test: a private network, a registered bridge, a profile pointing at
// kPort, and a fresh bridge object held in driver_.
class DriverTest : public fake::ComTest {
protected:
    void SetUp() override {
        // EnterPrivateNetwork returns an empty string on success and otherwise its reason, which
        // the failed assertion prints.
        ASSERT_EQ(EnterPrivateNetwork(), "");
        ASSERT_TRUE(bridge_.Ok());
        // Points the profile at the suite's port with the default device. Single tests may point
        // it again at another port or device name before connecting.
        ConfigureBridge(kPort);
        driver_ = std::make_unique<Driver>(CreateBridge());
    }
    // Releases the bridge object at the end of each test, before the fixture is destroyed.
    void TearDown() override { driver_.reset(); }

    // An ASSERT inside a helper returns only from the helper, so a failed connection leaves the
    // calling test running; the later checks then fail as well.
    void Connect() const {
        Outcome o = driver_->Put(L"Connected", boolArg(true));
        ASSERT_TRUE(o.ok()) << o.error;
        ASSERT_TRUE(driver_->GetBool(L"Connected"));
    }
    // Starts an exposure and waits for its image; false when none came.
    bool Expose(double seconds, bool light = true) const {
        Outcome started = driver_->Invoke(L"StartExposure", {doubleArg(seconds), boolArg(light)});
        EXPECT_TRUE(started.ok()) << started.error;
        // A StartExposure that fails is recorded, but ImageReady is still polled every 10 ms for
        // up to 20 s. The result is false if no image arrived in that time.
        return WaitFor([&] { return driver_->GetBool(L"ImageReady"); }, 20s, 10ms);
    }

    // Records the list and message dialogs the bridge shows and supplies scripted answers for the
    // lists; the setup tests read it.
    fake::DialogRecorder dialogs_;
    RegisteredBridge bridge_;
    std::unique_ptr<Driver> driver_;
};

// One server for the suite.
class DriverOnServerTest : public DriverTest {
protected:
    // Starts one server on kPort for every DriverOnServerTest. If it fails to start, nothing is
    // asserted here; each SetUp reports Running() together with Problem().
    static void SetUpTestSuite() {
        EnterPrivateNetwork();   // the server refuses to start elsewhere, and SetUp says why
        server_ = std::make_unique<IndiServer>(kPort);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(server_->Running()) << server_->Problem();
    }
    // Shared by all tests of the suite, so device state such as the cooler, binning or frame type
    // carries over from one test to the next.
    static std::unique_ptr<IndiServer> server_;
};

std::unique_ptr<IndiServer> DriverOnServerTest::server_;

TEST_F(DriverOnServerTest, DescribesItselfBeforeConnectingAndRefusesTheRest) {
    // Before Connect, Connected and Description answer normally. The chip, capability, image and
    // temperature members all raise DISP_E_EXCEPTION with the same instruction to connect.
    EXPECT_FALSE(driver_->GetBool(L"Connected"));
    Outcome description = driver_->Get(L"Description");
    ASSERT_TRUE(description.ok());
    EXPECT_EQ(std::wstring(description.value->bstrVal), L"INDI Camera (Vantry bridge)");
    for (const wchar_t *member : {L"CameraXSize", L"MaxADU", L"CanPulseGuide", L"ImageReady", L"CCDTemperature"}) {
        Outcome o = driver_->Get(member);
        EXPECT_EQ(o.hr, DISP_E_EXCEPTION) << Narrow(member);
        EXPECT_NE(o.error.find("not connected: set Connected to true first"), std::string::npos) << o.error;
    }
}

// Both the VARTYPE and the value are checked. Late-bound clients read the union member that
// matches the type, so an I2 returned as I4 would be a fault even when the value is right. The -1
// entries are VARIANT_TRUE.
TEST_F(DriverOnServerTest, ChipValueTypesAndCapabilitiesComeFromTheDevice) {
    Connect();
    struct Case {
        const wchar_t *name;
        VARTYPE vt;
        double value;
    };
    const Case cases[] = {
        {L"CameraXSize", VT_I4, 1280},
        {L"CameraYSize", VT_I4, 1024},
        {L"MaxADU", VT_I4, 65535},
        {L"MaxBinX", VT_I2, 4},
        {L"MaxBinY", VT_I2, 4},
        {L"NumX", VT_I4, 1280},   // a fresh connection exposes the whole chip
        {L"NumY", VT_I4, 1024},
        {L"BinX", VT_I4, 1},
        {L"PixelSizeX", VT_R8, 5.2},
        {L"ExposureMin", VT_R8, 0.01},
        {L"CameraState", VT_I2, 0},
        {L"InterfaceVersion", VT_I2, 2},
        {L"CanAbortExposure", VT_BOOL, -1},
        {L"CanStopExposure", VT_BOOL, 0},
        {L"CanPulseGuide", VT_BOOL, -1},
        {L"CanSetCCDTemperature", VT_BOOL, -1},
        {L"CanGetCoolerPower", VT_BOOL, 0},   // the simulator has no CCD_COOLER_POWER
        {L"CanAsymmetricBin", VT_BOOL, 0},
        {L"HasShutter", VT_BOOL, -1},
        {L"ImageReady", VT_BOOL, 0},
        {L"IsPulseGuiding", VT_BOOL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        Outcome o = driver_->Get(c.name);
        ASSERT_TRUE(o.ok()) << o.error;
        EXPECT_EQ(o.value->vt, c.vt);
        // Reads the union member that matches the expected type. For example, MaxBinX is read from
        // iVal, and PixelSizeX from dblVal against 5.2 within 1e-6.
        const double value = c.vt == VT_I4 ? o.value->lVal
                             : c.vt == VT_I2 ? o.value->iVal
                             : c.vt == VT_BOOL ? o.value->boolVal
                                               : o.value->dblVal;
        EXPECT_NEAR(value, c.value, 1e-6);   // the simulator sends single precision
    }
    Outcome name = driver_->Get(L"Name");
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(std::wstring(name.value->bstrVal), L"CCD Simulator");
}

TEST_F(DriverOnServerTest, ShutterCanBeDeclaredAbsentInTheProfile) {
    // Written to the profile before Connect. The shutter the simulator reports is then overridden
    // by the profile's "False".
    fake::WriteString(kProfileKey, "HasShutter", "False", true, HKEY_LOCAL_MACHINE);
    Connect();
    EXPECT_FALSE(driver_->GetBool(L"HasShutter"));
}

// Names from the profile and the server are UTF-8; they reach the client
// as the same characters, not byte by byte.
TEST_F(DriverOnServerTest, NonAsciiDeviceNameComesOutRightInTheError) {
    // The device name has multibyte UTF-8 characters (ü and №). The error must contain them
    // unchanged, which a conversion byte by byte would break.
    ConfigureBridge(kPort, "Kamera Süd № 2");
    Outcome o = driver_->Put(L"Connected", boolArg(true));
    EXPECT_EQ(o.hr, DISP_E_EXCEPTION);
    EXPECT_NE(o.error.find("offers no device named \"Kamera Süd № 2\""), std::string::npos)
        << o.error;
}

// Requests that cannot be right fail before anything reaches the device.
TEST_F(DriverOnServerTest, RequestsAreCheckedBeforeTheDeviceSeesThem) {
    Connect();
    // A second client watching the device. If CCD_FRAME's revision is unchanged after a case, no
    // frame was sent, including by the reset puts that follow each case.
    Observer observer(kPort);
    struct Case {
        std::vector<std::pair<const wchar_t *, LONG>> frame;
        double seconds;
        const char *says;
    };
    // Worked limits: 1281 > 1280 / 1; with 2 x 2 binning and NumX still 1280, the limit is 1280 /
    // 2 = 640; 2 x 1 binning is refused because binning must be symmetric; the exposure time must
    // lie in 0..3600 s.
    const Case cases[] = {
        {{{L"BinX", 5}}, 1, "BinX must be between 1 and MaxBinX (4); 5 was given"},
        {{{L"NumX", 1281}}, 1, "StartX + NumX (0 + 1281) must be at most CameraXSize / BinX (1280)"},
        {{{L"BinX", 2}, {L"BinY", 2}}, 1, "must be at most CameraXSize / BinX (640)"},
        {{{L"BinX", 2}, {L"BinY", 1}, {L"NumX", 10}, {L"NumY", 10}}, 1, "CanAsymmetricBin is false"},
        {{{L"StartY", -1}}, 1, "StartY must not be negative"},
        {{}, -0.5, "The exposure duration must be between 0 and 3600 seconds; -0.5 was given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        const auto before = observer.Get("CCD_FRAME");
        std::string error;
        // A bad value may be refused by its own Put or only at StartExposure; both are accepted.
        // The last failing Put's error is kept, and StartExposure is tried only when every Put
        // succeeded.
        for (const auto &[member, value] : c.frame) {
            Outcome put = driver_->Put(member, longArg(value));
            if (!put.ok()) error = put.error;
        }
        if (error.empty()) {
            Outcome started = driver_->Invoke(L"StartExposure", {doubleArg(c.seconds), boolArg(true)});
            EXPECT_EQ(started.hr, DISP_E_EXCEPTION);
            error = started.error;
        }
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // After a refused request the camera must still be idle (state 0, as after a finished
        // exposure) with no image.
        EXPECT_EQ(driver_->Get(L"CameraState").value->iVal, 0);
        EXPECT_FALSE(driver_->GetBool(L"ImageReady"));
        // Back to the whole chip for the next case.
        for (const auto &[member, value] : std::vector<std::pair<const wchar_t *, LONG>>{
                 {L"BinX", 1}, {L"BinY", 1}, {L"StartX", 0}, {L"StartY", 0}, {L"NumX", 1280}, {L"NumY", 1024}})
            driver_->Expect(driver_->Put(member, longArg(value)), "reset");
        const auto after = observer.Get("CCD_FRAME");
        ASSERT_TRUE(before && after);
        // Equal revisions show that neither the refused request nor the reset puts reached the
        // device.
        EXPECT_EQ(after->revision, before->revision) << "the device was sent a frame";
    }
}

// Binning 2 x 2 with a 123 x 45 sub-frame at (5, 7). That fits, since 5 + 123 <= 640 and 7 + 45 <=
// 512, and the array's upper bounds are NumX - 1 = 122 and NumY - 1 = 44.
TEST_F(DriverOnServerTest, ExposureRunsThroughItsStatesToAnArrayOfTheSubFrame) {
    Connect();
    // Before any exposure there is no image to read.
    EXPECT_NE(driver_->Get(L"ImageArray").error.find("There is no image"), std::string::npos);
    for (const auto &[member, value] : std::vector<std::pair<const wchar_t *, LONG>>{
             {L"BinX", 2}, {L"BinY", 2}, {L"StartX", 5}, {L"StartY", 7}, {L"NumX", 123}, {L"NumY", 45}})
        driver_->Expect(driver_->Put(member, longArg(value)), "frame");
    driver_->Expect(driver_->Invoke(L"StartExposure", {doubleArg(1.0), boolArg(true)}), "StartExposure");
    // State 2 is reported right after StartExposure returns, before the device answers.
    EXPECT_EQ(driver_->Get(L"CameraState").value->iVal, 2);   // exposing
    Outcome early = driver_->Get(L"ImageArray");
    EXPECT_NE(early.error.find("not ready yet"), std::string::npos) << early.error;
    // A second start while one exposure is running is refused rather than queued.
    Outcome again = driver_->Invoke(L"StartExposure", {doubleArg(1.0), boolArg(true)});
    EXPECT_NE(again.error.find("busy with an exposure"), std::string::npos) << again.error;
    ASSERT_TRUE(WaitFor([&] { return driver_->GetBool(L"ImageReady"); }, 20s, 10ms));
    EXPECT_EQ(driver_->Get(L"CameraState").value->iVal, 0);
    EXPECT_DOUBLE_EQ(driver_->GetDouble(L"LastExposureDuration"), 1.0);
    Outcome start = driver_->Get(L"LastExposureStartTime");
    ASSERT_TRUE(start.ok());
    // Nineteen characters means the start time has whole seconds and no zone suffix.
    EXPECT_EQ(SysStringLen(start.value->bstrVal), 19u);   // yyyy-MM-ddTHH:mm:ss

    Outcome image = driver_->Get(L"ImageArray");
    ASSERT_TRUE(image.ok()) << image.error;
    ASSERT_EQ(image.value->vt, VT_ARRAY | VT_I4);
    SAFEARRAY *array = image.value->parray;
    ASSERT_EQ(SafeArrayGetDim(array), 2u);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 122);   // dimension 1 runs along X
    SafeArrayGetLBound(array, 2, &lower);
    SafeArrayGetUBound(array, 2, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 44);

    // Another read is handed the same pixels: the FITS data is read once.
    Outcome second = driver_->Get(L"ImageArray");
    ASSERT_TRUE(second.ok()) << second.error;
    // The same pvData pointer shows that the pixels are cached, not decoded again for every read.
    EXPECT_EQ(second.value->parray->pvData, array->pvData);
    // A held array keeps its frame while the next one is read out.
    const auto *pixels = static_cast<const int32_t *>(array->pvData);
    const std::vector<int32_t> held(pixels, pixels + 123 * 45);
    // A zero-second exposure, so the second frame arrives quickly.
    ASSERT_TRUE(Expose(0.0, true));
    Outcome next = driver_->Get(L"ImageArray");
    ASSERT_TRUE(next.ok()) << next.error;
    EXPECT_NE(next.value->parray->pvData, array->pvData);
    EXPECT_EQ(std::vector<int32_t>(pixels, pixels + 123 * 45), held);
}

// A bias asks for no time at all; the camera takes its shortest exposure.
TEST_F(DriverOnServerTest, ZeroSecondExposureIsTakenAtTheShortest) {
    Connect();
    // Shrinks the frame to 16 x 16 before the bias.
    driver_->Expect(driver_->Put(L"NumX", longArg(16)), "NumX");
    driver_->Expect(driver_->Put(L"NumY", longArg(16)), "NumY");
    Observer observer(kPort);
    EXPECT_TRUE(Expose(0.0, false));
    const auto exposure = observer.Get("CCD_EXPOSURE");
    ASSERT_TRUE(exposure);
    // The device did not mark the exposure Alert, so the duration the bridge sent for zero seconds
    // was one the camera accepts.
    EXPECT_NE(exposure->state, PropertyState::Alert);
}

// The simulator refuses 3 x 3 binning and marks CCD_BINNING Alert. The next
// binning it accepts arrives first with the new values under that old
// Alert, then with Ok: only the second is its answer.
TEST_F(DriverOnServerTest, BinningAcceptedAfterARefusalIsNotTakenForAnother) {
    Connect();
    Observer observer(kPort);
    // Sets all six frame members in this order: binning first, so the sub-frame checks use the new
    // binning.
    auto frame = [&](LONG bin, LONG x, LONG y, LONG width, LONG height) {
        for (const auto &[member, value] : std::vector<std::pair<const wchar_t *, LONG>>{
                 {L"BinX", bin}, {L"BinY", bin}, {L"StartX", x}, {L"StartY", y}, {L"NumX", width}, {L"NumY", height}})
            driver_->Expect(driver_->Put(member, longArg(value)), "frame");
    };
    // A first exposure at the whole chip, so the rounds start from an accepted binning.
    frame(1, 0, 0, 1280, 1024);
    ASSERT_TRUE(Expose(0.05));
    // Four rounds repeat the sequence of refusal then acceptance. In each round, the bin-2 image
    // must come after the device reports HOR_BIN 2, not after the earlier update that carried the
    // old Alert.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // 100 x 100 at binning 3 fits within 1280 / 3 = 426, so the bridge's own checks pass and
        // only the device refuses it.
        frame(3, 0, 0, 100, 100);
        Outcome three = driver_->Invoke(L"StartExposure", {doubleArg(0.05), boolArg(true)});
        EXPECT_NE(three.error.find("The camera refused binning 3 x 3 (the device says: [ERROR] 3x3 binning is not "
                                   "supported."),
                  std::string::npos)
            << three.error;
        // 100 + 200 = 300 <= 640 and 50 + 200 = 250 <= 512, so the device accepts this frame at
        // binning 2.
        frame(2, 100, 50, 200, 200);
        EXPECT_TRUE(Expose(0.05));
        EXPECT_EQ(observer.Get("CCD_BINNING")->number("HOR_BIN"), 2);
    }
}

// An exposure another client aborts fails at once rather than at the
// download time-out.
TEST_F(DriverOnServerTest, ExposureAbortedElsewhereFailsWithAReason) {
    Connect();
    Observer other(kPort);
    driver_->Expect(driver_->Invoke(L"StartExposure", {doubleArg(3.0), boolArg(true)}), "StartExposure");
    // Waits for Busy, so that the abort meets an exposure that is really running.
    ASSERT_TRUE(other.WaitFor("CCD_EXPOSURE", [](const Property &p) { return p.state == PropertyState::Busy; }, 3s));
    other.Send("CCD_ABORT_EXPOSURE", {{"ABORT", true}});
    ASSERT_TRUE(other.WaitFor("CCD_EXPOSURE", [](const Property &p) { return p.state == PropertyState::Idle; }, 3s));
    // CameraState 5 is the error state; it must be reached within 2 s of the abort, well before a
    // 3 s exposure would have been downloaded.
    ASSERT_TRUE(WaitFor([&] { return driver_->Get(L"CameraState").value->iVal == 5; }, 2s)) << "no error state";
    Outcome ready = driver_->Get(L"ImageReady");
    EXPECT_EQ(ready.hr, DISP_E_EXCEPTION);
    EXPECT_NE(ready.error.find("The exposure was aborted outside this program"), std::string::npos) << ready.error;
    // The simulator's complaint at the exposure's start has nothing to do
    // with the abort.
    EXPECT_EQ(ready.error.find("the device says"), std::string::npos) << ready.error;
    // ImageArray gives the same reason, after its own "There is no image" prefix.
    EXPECT_NE(driver_->Get(L"ImageArray").error.find("There is no image: The exposure was aborted"),
              std::string::npos);
    // The next exposure starts afresh.
    driver_->Expect(driver_->Put(L"NumX", longArg(16)), "NumX");
    driver_->Expect(driver_->Put(L"NumY", longArg(16)), "NumY");
    EXPECT_TRUE(Expose(0.05));
}

// Two clients on one camera: the device takes the later request over the
// earlier one. The exposure that was taken over fails, saying why, and never
// delivers the other's image as its own; the later one gets its image.
TEST_F(DriverOnServerTest, ExposureTakenOverByAnotherClientFailsAndTheOtherGetsItsImage) {
    // In both cases the other client starts 1 s into a 3 s exposure. With 0.5 s, its image arrives
    // at about 1.5 s, before this exposure was due, so the bridge must not take that image as its
    // own.
    struct Case {
        const char *what;
        double mine, delay, theirs;
    } cases[] = {
        {"restarted a second later with the same time", 3.0, 1.0, 3.0},
        {"restarted with a shorter time", 3.0, 1.0, 0.5},
    };
    Connect();
    // A second bridge object that connects separately: another client of the same device.
    Driver other(CreateBridge());
    other.Expect(other.Put(L"Connected", boolArg(true)), "Connected");
    for (const Case &c : cases) {
        driver_->Expect(driver_->Invoke(L"StartExposure", {doubleArg(c.mine), boolArg(true)}), "StartExposure");
        std::this_thread::sleep_for(std::chrono::duration<double>(c.delay));
        other.Expect(other.Invoke(L"StartExposure", {doubleArg(c.theirs), boolArg(true)}), "StartExposure");

        bool mineReady = false;
        std::string mineError;
        // Stops at the first read that either fails or reports ready, and records which one it
        // was, so that a ready image is caught as the wrong outcome.
        EXPECT_TRUE(WaitFor(
            [&] {
                Outcome o = driver_->Get(L"ImageReady");
                if (!o.ok()) mineError = o.error;
                mineReady = o.ok() && o.value->boolVal != VARIANT_FALSE;
                return !o.ok() || mineReady;
            },
            10s, 20ms))
            << c.what;
        EXPECT_FALSE(mineReady) << c.what << ": the other client's image was taken as this exposure's";
        // The failure must give the takeover as its reason, not a time-out or a generic error.
        EXPECT_NE(mineError.find("Another INDI client is using the camera"), std::string::npos)
            << c.what << ": " << mineError;
        EXPECT_TRUE(WaitFor([&] { return other.GetBool(L"ImageReady"); }, 10s, 20ms)) << c.what;
    }
}

// Another client switching the frame type mid-exposure changes what the
// image will be: the exposure fails rather than deliver a dark as a light.
TEST_F(DriverOnServerTest, FrameTypeChangedByAnotherClientFailsTheExposure) {
    Connect();
    Observer other(kPort);
    driver_->Expect(driver_->Invoke(L"StartExposure", {doubleArg(2.0), boolArg(true)}), "StartExposure");
    ASSERT_TRUE(other.WaitFor("CCD_EXPOSURE", [](const Property &p) { return p.state == PropertyState::Busy; }, 3s));
    // Switches the frame type to dark while the exposure is Busy. Both switch members are sent, so
    // the device's choice is unambiguous.
    other.Send("CCD_FRAME_TYPE", {{"FRAME_LIGHT", false}, {"FRAME_DARK", true}});
    std::string error;
    EXPECT_TRUE(WaitFor(
        [&] {
            Outcome o = driver_->Get(L"ImageReady");
            error = o.error;
            // Stops at the first failure or at readiness. Readiness would leave the expected
            // message missing from error, so the check below fails.
            return !o.ok() || o.value->boolVal != VARIANT_FALSE;
        },
        10s, 20ms));
    EXPECT_NE(error.find("Another INDI client is using the camera: it changed the sub-frame, binning or frame type"),
              std::string::npos)
        << error;
}

TEST_F(DriverOnServerTest, StopIsRefusedAndAbortIsOffered) {
    Connect();
    // StopExposure takes no arguments. It is refused because CanStopExposure is false, and the
    // message names AbortExposure as the alternative.
    Outcome stop = driver_->Invoke(L"StopExposure");
    EXPECT_EQ(stop.hr, DISP_E_EXCEPTION);
    EXPECT_NE(stop.error.find("CanStopExposure is false"), std::string::npos) << stop.error;
    EXPECT_NE(stop.error.find("AbortExposure"), std::string::npos) << stop.error;
    // Aborting while idle is harmless.
    driver_->Expect(driver_->Invoke(L"AbortExposure"), "AbortExposure");
}

// A set-point given while the cooler is off waits until it is switched on:
// the simulator, like many drivers, starts cooling whenever it gets one.
TEST_F(DriverOnServerTest, SetPointWaitsForTheCooler) {
    Connect();
    Observer observer(kPort);
    // Switches the cooler off first, so the set-point below is given while it is off.
    driver_->Expect(driver_->Put(L"CoolerOn", boolArg(false)), "CoolerOn");
    EXPECT_FALSE(driver_->GetBool(L"CoolerOn"));
    const double now = driver_->GetDouble(L"CCDTemperature");
    // A whole degree two below the current reading: for example, a reading of 24.7 gives 25 - 2 =
    // 23.
    const double target = std::round(now) - 2.0;
    driver_->Expect(driver_->Put(L"SetCCDTemperature", doubleArg(target)), "SetCCDTemperature");
    // The set-point reads back at once even though it has not been sent to the device.
    EXPECT_EQ(driver_->GetDouble(L"SetCCDTemperature"), target);
    std::this_thread::sleep_for(600ms);
    // After 600 ms the chip must still be within 0.01 of its earlier reading; otherwise the
    // set-point reached the simulator and started cooling.
    EXPECT_NEAR(observer.Get("CCD_TEMPERATURE")->number("CCD_TEMPERATURE_VALUE"), now, 0.01)
        << "the chip started cooling with the cooler off";

    // The simulator's cooler switch is write-only: it reads back as written.
    driver_->Expect(driver_->Put(L"CoolerOn", boolArg(true)), "CoolerOn");
    EXPECT_TRUE(driver_->GetBool(L"CoolerOn"));
    // Once the cooler is switched on, the held set-point is sent, and the chip must fall more than
    // 0.2 below its reading within 3 s.
    EXPECT_TRUE(observer.WaitFor(
        "CCD_TEMPERATURE", [&](const Property &p) { return p.number("CCD_TEMPERATURE_VALUE") < now - 0.2; }, 3s));

    // -80 is outside -50..50 and is refused by the bridge.
    Outcome tooCold = driver_->Put(L"SetCCDTemperature", doubleArg(-80));
    EXPECT_NE(tooCold.error.find("SetCCDTemperature must be between -50 and 50"), std::string::npos) << tooCold.error;
    Outcome power = driver_->Get(L"CoolerPower");
    EXPECT_NE(power.error.find("CanGetCoolerPower is false"), std::string::npos) << power.error;
    // Leaves the shared simulator's cooler off for the tests that follow.
    driver_->Expect(driver_->Put(L"CoolerOn", boolArg(false)), "CoolerOn");
}

// The device reports no target, so the set-point asked of it is kept in the
// profile: a later process (a fresh bridge object) answers with it, not
// with the chip's temperature. Before any was asked, the temperature is
// what there is to report.
TEST_F(DriverOnServerTest, SetPointAskedEarlierIsAnsweredByTheNextProcess) {
    Connect();
    const double now = driver_->GetDouble(L"CCDTemperature");
    // With no set-point stored, SetCCDTemperature answers with the chip's current temperature.
    EXPECT_EQ(driver_->GetDouble(L"SetCCDTemperature"), now) << "none asked yet";
    // For example, a reading of 20.3 gives 20 - 7.5 = 12.5.
    const double target = std::round(now) - 7.5;
    driver_->Expect(driver_->Put(L"SetCCDTemperature", doubleArg(target)), "SetCCDTemperature");
    driver_->Expect(driver_->Put(L"Connected", boolArg(false)), "Connected");
    // Disconnects and destroys the first object, so the next object can learn the set-point only
    // from the profile.
    driver_.reset();

    Driver later(CreateBridge());
    later.Expect(later.Put(L"Connected", boolArg(true)), "Connected");
    EXPECT_EQ(later.GetDouble(L"SetCCDTemperature"), target);
    EXPECT_NE(later.GetDouble(L"CCDTemperature"), target);

    // A set-point belongs to the device it was asked of.
    fake::WriteString(kProfileKey, "SetPointDevice", "Another Camera", true, HKEY_LOCAL_MACHINE);
    later.Expect(later.Put(L"Connected", boolArg(false)), "Connected");
    later.Expect(later.Put(L"Connected", boolArg(true)), "Connected");
    EXPECT_NEAR(later.GetDouble(L"SetCCDTemperature"), later.GetDouble(L"CCDTemperature"), 0.5);
}

TEST_F(DriverOnServerTest, GuidePulseIsReportedWhileItLasts) {
    Connect();
    Observer observer(kPort);
    // Direction 0 is north for 400 ms. IsPulseGuiding is true as soon as the call returns.
    driver_->Expect(driver_->Invoke(L"PulseGuide", {shortArg(0), longArg(400)}), "PulseGuide");
    EXPECT_TRUE(driver_->GetBool(L"IsPulseGuiding"));
    EXPECT_TRUE(observer.WaitFor(
        "TELESCOPE_TIMED_GUIDE_NS", [](const Property &p) { return p.number("TIMED_GUIDE_N") == 400; }, 2s));
    // IsPulseGuiding clears once the pulse has run, well within 3 s.
    EXPECT_TRUE(WaitFor([&] { return !driver_->GetBool(L"IsPulseGuiding"); }, 3s));
    // 4 is outside the four directions 0..3 and is refused.
    Outcome wrong = driver_->Invoke(L"PulseGuide", {shortArg(4), longArg(100)});
    EXPECT_NE(wrong.error.find("guide direction must be 0 (north), 1 (south), 2 (east) or 3 (west)"),
              std::string::npos)
        << wrong.error;
}

TEST_F(DriverOnServerTest, SetupListsTheServersCamerasAndStoresTheChoice) {
    // An empty device name in the profile, so the list has no earlier choice to match.
    ConfigureBridge(kPort, "");
    // Picks index 0, the only device the server offers. It is also preselected.
    dialogs_.AnswerLists({0});
    driver_->Expect(driver_->Invoke(L"SetupDialog"), "SetupDialog");
    const auto lists = dialogs_.Lists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].items, std::vector<std::string>{kDevice});
    EXPECT_EQ(lists[0].preselected, 0);
    const fake::StoredValue device = fake::ReadValue(kProfileKey, "Device", HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(device.found);
    // The stored value's bytes include a terminating null after the name.
    EXPECT_EQ(device.bytes, std::string(kDevice) + '\0');
    EXPECT_TRUE(dialogs_.Boxes().empty());

    // Cancelling the list keeps everything as it was.
    ConfigureBridge(kPort, "Earlier Camera");
    // -1 answers the list as cancelled; the earlier device must stay in the profile.
    dialogs_.AnswerLists({-1});
    driver_->Expect(driver_->Invoke(L"SetupDialog"), "SetupDialog");
    EXPECT_EQ(fake::ReadValue(kProfileKey, "Device", HKEY_LOCAL_MACHINE).bytes, std::string("Earlier Camera") + '\0');
}

TEST_F(DriverTest, SetupWithoutAServerSaysSoAndKeepsTheDevice) {
    // Nothing listens on kNobodyPort. The dialog shows a message box instead of a list, and the
    // profile's device is kept.
    ConfigureBridge(kNobodyPort, "Earlier Camera");
    driver_->Expect(driver_->Invoke(L"SetupDialog"), "SetupDialog");
    const auto boxes = dialogs_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("Cannot reach the INDI server at 127.0.0.1:" + std::to_string(kNobodyPort)),
              std::string::npos)
        << boxes[0].text;
    EXPECT_TRUE(dialogs_.Lists().empty());
    EXPECT_EQ(fake::ReadValue(kProfileKey, "Device", HKEY_LOCAL_MACHINE).bytes, std::string("Earlier Camera") + '\0');
}

// A port that takes connections but says nothing, like a hung server.
TEST_F(DriverTest, SilentServerTimesOutWithAReason) {
    // A raw listening socket, closed when the test leaves. It never calls accept, so connections
    // complete in the kernel's backlog of 4, but no data is ever sent.
    struct Listener {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ~Listener() { close(fd); }
    } listener;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kSilentPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.fd, 4), 0);
    ConfigureBridge(kSilentPort);
    const auto started = std::chrono::steady_clock::now();
    Outcome connect = driver_->Put(L"Connected", boolArg(true));
    // The connect attempt must give up within 10 s; the message names its 5 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(connect.hr, DISP_E_EXCEPTION);
    EXPECT_NE(connect.error.find("The INDI server at 127.0.0.1:" + std::to_string(kSilentPort) +
                                 " did not answer within 5 s"),
              std::string::npos)
        << connect.error;
    // The time-out must not be reported as a server with an empty device list.
    EXPECT_EQ(connect.error.find("offers no devices"), std::string::npos) << connect.error;
    EXPECT_FALSE(driver_->GetBool(L"Connected"));
}

// A camera whose driver regulates to any set-point it gets and has no
// cooler switch (no CCD_COOLER), found cooling.
TEST_F(DriverTest, CoolerWithoutASwitchIsNotReportedOff) {
    const std::string device = "Switchless Camera";
    // The scripted server offers the device's definitions, and the lambda answers every incoming
    // text with an empty string.
    ScriptedServer server(kScriptedPort, SwitchlessCoolerCamera(device), [](const std::string &) { return std::string(); });
    ASSERT_TRUE(server.Listening());
    ConfigureBridge(kScriptedPort, device);
    Connect();
    // With no switch to read, a camera found regulating towards its set-point reports its cooler
    // as on.
    EXPECT_TRUE(driver_->GetBool(L"CoolerOn")) << "regulating towards its set-point";
    Outcome off = driver_->Put(L"CoolerOn", boolArg(false));
    EXPECT_EQ(off.hr, DISP_E_EXCEPTION);
    EXPECT_NE(off.error.find("has no cooler switch (CCD_COOLER): it cannot switch its cooler off"), std::string::npos)
        << off.error;
    // The refused switch-off leaves the reported state on.
    EXPECT_TRUE(driver_->GetBool(L"CoolerOn"));
}

TEST_F(DriverTest, ServerGoneMidExposureFailsTheImageWithItsReason) {
    // A server of its own for this test, because it is stopped halfway; the suite's shared server
    // must keep running.
    IndiServer server(kDoomedPort);
    ASSERT_TRUE(server.Running()) << server.Problem();
    ConfigureBridge(kDoomedPort);
    Connect();
    driver_->Expect(driver_->Invoke(L"StartExposure", {doubleArg(5.0), boolArg(true)}), "StartExposure");
    server.Stop();
    // Connected must turn false within 3 s of the server going away.
    ASSERT_TRUE(WaitFor([&] { return !driver_->GetBool(L"Connected"); }, 3s));
    const std::string gone = "The INDI server at 127.0.0.1:" + std::to_string(kDoomedPort) + " closed the connection";
    // Each of the three members raises the server's closing as its reason, rather than a plain
    // "not connected".
    for (const wchar_t *member : {L"ImageReady", L"ImageArray", L"CameraState"}) {
        Outcome o = driver_->Get(member);
        EXPECT_EQ(o.hr, DISP_E_EXCEPTION) << Narrow(member);
        EXPECT_NE(o.error.find(gone), std::string::npos) << o.error;
    }
    // Connecting again says the server cannot be reached.
    Outcome again = driver_->Put(L"Connected", boolArg(true));
    // The server is gone, so connecting again fails with the unreachable message.
    EXPECT_NE(again.error.find("Cannot reach the INDI server"), std::string::npos) << again.error;
}

}  // namespace
}  // namespace inditest
