// Every driver member the camera object touches, at every operation that
// touches it, failing in every way a driver can fail: with a description,
// with a bare status, by throwing a standard exception or something else,
// by answering a value of the wrong type, or by lacking the member. Each
// case must give the operation's documented result, exactly one box with
// the exact text (or none where the failure is ignored), the link dropped
// with the driver released, and a re-link that works once the driver is
// cured. The sanitizer build runs this too, which makes every case a leak
// check as well.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "system_text.h"

namespace ops {
namespace {

enum class Kind { Described, BareStatus, StandardThrow, ForeignThrow, WrongType, Missing };
constexpr Kind kAllKinds[] = {Kind::Described,    Kind::BareStatus, Kind::StandardThrow,
                              Kind::ForeignThrow, Kind::WrongType,  Kind::Missing};

const char *NameOf(Kind kind) {
    switch (kind) {
        case Kind::Described: return "described failure";
        case Kind::BareStatus: return "bare status";
        case Kind::StandardThrow: return "std::exception thrown";
        case Kind::ForeignThrow: return "non-standard exception thrown";
        case Kind::WrongType: return "value of the wrong type";
        case Kind::Missing: return "member missing";
    }
    return "?";
}

// The text each kind of failure reaches the user with.
std::string TextOf(Kind kind) {
    switch (kind) {
        case Kind::Described: return "The driver says no";
        case Kind::BareStatus: return fake::SystemText(E_FAIL);
        case Kind::StandardThrow: return "Thrown by the driver";
        case Kind::ForeignThrow: return fake::SystemText(DISP_E_EXCEPTION);
        case Kind::WrongType: return fake::SystemText(DISP_E_TYPEMISMATCH);
        case Kind::Missing: return "Forcibly Disconnected from Com/Ole Interface";
    }
    return "?";
}

void Inflict(fake::Script &script, const std::wstring &member, WORD flags, Kind kind) {
    switch (kind) {
        case Kind::Described:
            script.Inject(member, {static_cast<HRESULT>(0x80040401), L"The driver says no", fake::Thrown::None, flags});
            break;
        case Kind::BareStatus: script.Inject(member, {E_FAIL, L"", fake::Thrown::None, flags}); break;
        case Kind::StandardThrow:
            script.Inject(member, {E_FAIL, L"Thrown by the driver", fake::Thrown::Standard, flags});
            break;
        case Kind::ForeignThrow: script.Inject(member, {E_FAIL, L"", fake::Thrown::Foreign, flags}); break;
        case Kind::WrongType:
            script.SetProducer(member, [](VARIANT &v) {
                v.vt = VT_BSTR;
                v.bstrVal = SysAllocString(L"n/a");
            });
            break;
        case Kind::Missing: script.Remove(member); break;
    }
}

enum class Outcome {
    Dropped,        // 215, one box with the failure's text, link dropped
    DroppedFixed,   // as Dropped, with the operation's own text whatever the failure
    Tolerated,      // 0, no box, still linked
    Ignored,        // 0, no box, link dropped
    DroppedQuietly  // 0, one box with the failure's text, link dropped
};

struct Operation {
    const char *name;
    std::function<int(Camera &)> run;
    bool linkedFirst = true;
};

const Operation kLink{"CCEstablishLink", [](Camera &c) { return Link(*c); }, false};
const Operation kStart{"CCStartExposure", [](Camera &c) { return StartExposure(*c, 1.0, PICTURE_LIGHT); }};
const Operation kPoll{"CCIsExposureComplete", [](Camera &c) {
                          int complete = -1;
                          return IsComplete(*c, complete);
                      }};
const Operation kEnd{"CCEndExposure", [](Camera &c) { return EndExposure(*c, 1); }};
const Operation kReadout{"CCReadoutImage", [](Camera &c) {
                             std::vector<uint16_t> buffer(8);
                             return Readout(*c, 4, 2, buffer);
                         }};
const Operation kQuery{"CCQueryTemperature", [](Camera &c) {
                           Temperatures t;
                           return Query(*c, t);
                       }};
const Operation kRegulate{"CCRegulateTemp", [](Camera &c) { return Regulate(*c, 1, -10.0); }};
const Operation kRelays{"CCActivateRelays", [](Camera &c) { return Relays(*c, {100, 0, 0, 0, 0, 0, 0}); }};
const Operation kDisconnect{"CCDisconnect", [](Camera &c) { return c->CCDisconnect(0); }};
const Operation kCoolerOff{"CCDisconnect(cooler off)", [](Camera &c) { return c->CCDisconnect(1); }};
const Operation kDestroy{"destroy", [](Camera &c) {
                             c.reset();
                             return 0;
                         }};

struct Row {
    const Operation &operation;
    const wchar_t *member;
    WORD flags;
    Outcome outcome = Outcome::Dropped;
    std::string fixedText = "";
    std::vector<Kind> kinds = {};                             // empty: every kind that applies to the access
    std::function<void(fake::Script &)> prepare = nullptr;  // before the link
};

constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT, kCall = DISPATCH_METHOD;
const std::string kLost = "Lost connection to ASCOM Camera";
const std::string kTimedOut = "Connection to ASCOM Camera timed out";
const std::string kNoImage = "Image data could not be accessed from Camera";

const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> r;
        r.push_back({kLink, L"Connected", kPut});
        // A failing read of Connected is a driver that never reports itself:
        // each case waits the full 5 s, so only the two new ways are swept.
        r.push_back({kLink, L"Connected", kGet, Outcome::DroppedFixed, kTimedOut,
                     {Kind::ForeignThrow, Kind::WrongType}});
        for (const wchar_t *m : {L"CameraXSize", L"CameraYSize", L"CanSetCCDTemperature", L"CanGetCoolerPower",
                                 L"HasShutter", L"CanAbortExposure", L"CanStopExposure", L"CanPulseGuide",
                                 L"MaxBinX", L"MaxBinY"})
            r.push_back({kLink, m, kGet});
        r.push_back({kLink, L"MaxADU", kGet, Outcome::Tolerated});
        for (const wchar_t *m : {L"BinX", L"BinY", L"StartX", L"StartY", L"NumX", L"NumY"})
            r.push_back({kStart, m, kPut});
        r.push_back({kStart, L"CameraState", kGet});
        r.push_back({kStart, L"StartExposure", kCall});
        r.push_back({kPoll, L"Connected", kGet, Outcome::DroppedFixed, kLost});
        r.push_back({kPoll, L"ImageReady", kGet});
        r.push_back({kEnd, L"StopExposure", kCall});
        r.push_back({kEnd, L"AbortExposure", kCall, Outcome::Dropped, "", {},
                     [](fake::Script &s) { s.SetBool(L"CanStopExposure", false); }});
        r.push_back({kReadout, L"ImageArray", kGet});
        for (const wchar_t *m : {L"CoolerOn", L"CCDTemperature", L"SetCCDTemperature"})
            r.push_back({kQuery, m, kGet});
        r.push_back({kQuery, L"CoolerPower", kGet, Outcome::Dropped, "", {},
                     [](fake::Script &s) { s.SetBool(L"CoolerOn", true); }});
        r.push_back({kRegulate, L"CoolerOn", kPut});
        r.push_back({kRegulate, L"SetCCDTemperature", kPut});
        r.push_back({kRelays, L"PulseGuide", kCall});
        r.push_back({kDisconnect, L"Connected", kPut, Outcome::Ignored});
        r.push_back({kCoolerOff, L"CoolerOn", kPut, Outcome::DroppedQuietly});
        r.push_back({kCoolerOff, L"SetCCDTemperature", kPut, Outcome::DroppedQuietly});
        r.push_back({kDestroy, L"Connected", kPut, Outcome::Ignored});
        return r;
    }();
    return rows;
}

bool Applies(const Row &row, Kind kind) {
    if (!row.kinds.empty()) return std::find(row.kinds.begin(), row.kinds.end(), kind) != row.kinds.end();
    // Only a read has a value that can be of the wrong type.
    return kind != Kind::WrongType || row.flags == kGet;
}

// The text a case's box must carry, or none.
std::optional<std::string> ExpectedBox(const Row &row, Kind kind) {
    switch (row.outcome) {
        case Outcome::Dropped:
        case Outcome::DroppedQuietly:
            // An array that is a string is an image that cannot be accessed.
            if (kind == Kind::WrongType && std::wstring(row.member) == L"ImageArray") return kNoImage;
            return TextOf(kind);
        case Outcome::DroppedFixed: return row.fixedText;
        case Outcome::Tolerated:
        case Outcome::Ignored: return std::nullopt;
    }
    return std::nullopt;
}

constexpr wchar_t kSweepProgId[] = L"Sweep.Camera";

class FaultSweep : public fake::ComTest {
protected:
    // Runs one case; true when everything held. Failures are reported with
    // the case's name.
    bool RunCase(const Row &row, Kind kind) {
        const std::string name = std::string(row.operation.name) + " / " + fake::Narrow(row.member) + " / " + NameOf(kind);
        SCOPED_TRACE(name);
        const int failuresBefore = FailureCount();

        auto script = std::make_shared<fake::Script>();
        script->DefaultCamera();
        ServeImage(*script, [] { return MakeImage(VT_I4, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}); }, VT_I4);
        if (row.prepare) row.prepare(*script);
        fake::Registration registration(kSweepProgId, script);
        fake::DialogRecorder dialogs;
        Camera camera = NewCamera();

        if (row.operation.linkedFirst) {
            EXPECT_EQ(Link(*camera), 0);
            EXPECT_EQ(dialogs.Boxes().size(), 0u);
        }
        Inflict(*script, row.member, row.flags, kind);

        const int result = row.operation.run(camera);

        const std::optional<std::string> box = ExpectedBox(row, kind);
        std::vector<fake::Box> expectedBoxes;
        if (box) expectedBoxes.push_back(ErrorBox(*box));
        EXPECT_EQ(dialogs.Boxes(), expectedBoxes);
        const bool staysLinked = row.outcome == Outcome::Tolerated;
        const int expectedResult =
            row.outcome == Outcome::Dropped || row.outcome == Outcome::DroppedFixed ? CAM_ERR_NOT_LINKED : 0;
        EXPECT_EQ(result, expectedResult);
        if (camera) {
            EXPECT_EQ(camera->GetLinked(), staysLinked ? 1 : 0);
        }
        EXPECT_EQ(script->InstancesAlive(), staysLinked ? 1 : 0) << "the driver instance is released with the link";

        // Cured, the same driver links again: the client is gone, the
        // device-in-use list let go of it.
        script->Cure(row.member);
        script->DefaultCamera();
        if (!camera) camera = NewCamera();
        dialogs.Clear();
        EXPECT_EQ(Link(*camera), 0);
        EXPECT_EQ(camera->GetLinked(), 1);
        EXPECT_EQ(dialogs.Boxes().size(), 0u);
        camera->CCDisconnect(0);
        EXPECT_EQ(script->InstancesAlive(), 0);
        return FailureCount() == failuresBefore;
    }

    static int FailureCount() {
        const testing::TestResult *result = testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;
        for (int i = 0; i < result->total_part_count(); ++i)
            if (result->GetTestPartResult(i).failed()) ++failed;
        return failed;
    }
};

TEST_F(FaultSweep, EveryMemberEveryOperationEveryWayOfFailing) {
    ChooseDriver(0, fake::Narrow(kSweepProgId));
    int tried = 0, held = 0;
    for (const Row &row : Rows()) {
        for (Kind kind : kAllKinds) {
            if (!Applies(row, kind)) continue;
            ++tried;
            if (RunCase(row, kind)) ++held;
        }
    }
    std::printf("fault sweep: %d cases tried, %d held, %d failed\n", tried, held, tried - held);
    EXPECT_EQ(held, tried);
}

}  // namespace
}  // namespace ops
