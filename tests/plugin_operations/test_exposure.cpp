// Starting, polling and ending an exposure through the driver.
#include <gtest/gtest.h>

#include "camera_fixture.h"

namespace ops {
namespace {

using ops::PrintTo;

using Strings = std::vector<std::wstring>;

// These are the writes in their required order. SetSubFrame(10, 20, 110, 70) yields StartX 10,
// StartY 20, NumX 110-10=100 and NumY 70-20=50.
const Strings kSixWrites = {L"BinX=2", L"BinY=2", L"StartX=10", L"StartY=20", L"NumX=100", L"NumY=50"};
// The dark-frame prompt is an information box with only an OK button. It is not an error box.
const fake::Box kDarkFrameBox{"Dark Frame: Cover your camera", "Dark Frame", MB_ICONINFORMATION | MB_OK};

class ExposureTest : public CameraTest {
protected:
    // Neither MakeExposureState nor SetSubFrame touches the driver; the out-of-range test finds no
    // accesses right after this.
    void LinkWithFrame() {
        LinkDefault();
        MakeExposureState(*camera_, 2);
        SetSubFrame(*camera_, 10, 20, 110, 70);
    }

    // Takes first by value so the result can be built from a constant list without changing it.
    static Strings Then(Strings first, const Strings &rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }
};

TEST_F(ExposureTest, LightFrameWritesTheFrameChecksTheStateAndStarts) {
    LinkWithFrame();
    EXPECT_EQ(StartExposure(*camera_, 2.5, PICTURE_LIGHT), 0);
    // After the six writes come one CameraState read and then StartExposure with duration 2.5 and
    // light flag -1 (true).
    EXPECT_EQ(Rendered(*script_), Then(kSixWrites, {L"CameraState", L"StartExposure(2.5,-1)"}));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(camera_->GetLinked(), 1);

    // The last argument comes first in the argument record.
    const fake::Access start = script_->Accesses().back();
    EXPECT_EQ(start.flags, DISPATCH_METHOD);
    EXPECT_EQ(start.arguments, (std::vector<fake::Argument>{{VT_BOOL, L"-1"}, {VT_R8, L"2.5"}}));
    EXPECT_TRUE(start.named.empty());
}

// Each case holds the picture type, whether the camera has a shutter, the light flag expected in
// the rendered StartExposure, and whether the dark-frame prompt must appear.
struct PictureCase {
    const char *name;
    int pictureType;
    bool hasShutter;
    const wchar_t *light;
    bool darkFrameBox;
};

class PictureTypeTest : public ExposureTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureTypeTest, LightFlagAndDarkFramePrompt) {
    const PictureCase &c = GetParam();
    script_->SetBool(L"HasShutter", c.hasShutter);
    LinkWithFrame();
    // The prompt must be open after the frame went out and before the state is read.
    size_t boxesWhenStateRead = 99;
    // The producer answers state 0, which the start accepts, and records how many boxes were
    // already shown at that moment.
    script_->SetProducer(L"CameraState", [&](VARIANT &v) {
        boxesWhenStateRead = dialogs_.Boxes().size();
        v.vt = VT_I2;
        v.iVal = 0;
    });

    EXPECT_EQ(StartExposure(*camera_, 30.0, c.pictureType), 0);
    const std::wstring start = std::wstring(L"StartExposure(30,") + c.light + L")";
    EXPECT_EQ(Rendered(*script_), Then(kSixWrites, {L"CameraState", start}));
    const std::vector<fake::Box> expectedBoxes =
        c.darkFrameBox ? std::vector<fake::Box>{kDarkFrameBox} : std::vector<fake::Box>{};
    EXPECT_EQ(Boxes(), expectedBoxes);
    EXPECT_EQ(boxesWhenStateRead, expectedBoxes.size());
}

// The light flag is -1 only for light and flat-field frames. The prompt appears only for bias,
// dark and auto-dark frames on a camera without a shutter.
INSTANTIATE_TEST_SUITE_P(Types, PictureTypeTest,
                         ::testing::Values(PictureCase{"LightNoShutter", PICTURE_LIGHT, false, L"-1", false},
                                           PictureCase{"BiasWithShutter", PICTURE_BIAS, true, L"0", false},
                                           PictureCase{"BiasNoShutter", PICTURE_BIAS, false, L"0", true},
                                           PictureCase{"DarkWithShutter", PICTURE_DARK, true, L"0", false},
                                           PictureCase{"DarkNoShutter", PICTURE_DARK, false, L"0", true},
                                           PictureCase{"FlatNoShutter", PICTURE_FLAT_FIELD, false, L"-1", false},
                                           PictureCase{"AutoDarkNoShutter", PICTURE_AUTO_DARK, false, L"0", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExposureTest, DarkFramePromptComesOnlyAfterAllSixWrites) {
    script_->SetBool(L"HasShutter", false);
    script_->Fail(L"NumY", E_FAIL, L"Frame refused");
    LinkWithFrame();
    // NumY is the last of the six writes, and its failure leaves only the error box. So the prompt
    // waits until every write has gone out.
    EXPECT_EQ(StartExposure(*camera_, 1.0, PICTURE_DARK), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Frame refused")});
}

TEST_F(ExposureTest, PictureTypeOutOfRangeIsRefusedBeforeAnyWrite) {
    LinkWithFrame();
    // 0 and 6, on either side of the valid types, are refused with CAM_ERR_NOT_AVAILABLE: no
    // driver access, no box, and the link kept.
    for (int type : {0, 6}) {
        EXPECT_EQ(StartExposure(*camera_, 1.0, type), CAM_ERR_NOT_AVAILABLE) << "type " << type;
    }
    EXPECT_TRUE(script_->Accesses().empty());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(camera_->GetLinked(), 1);
}

TEST_F(ExposureTest, WithoutALinkTheLinkIsTestedFirst) {
    for (int type : {0, int{PICTURE_LIGHT}, 6}) {
        // The link is checked before the picture type, so even the invalid types return
        // CAM_ERR_NOT_LINKED here.
        EXPECT_EQ(StartExposure(*camera_, 1.0, type), CAM_ERR_NOT_LINKED) << "type " << type;
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ExposureTest, CameraNotIdleStopsBeforeStartingAndDropsTheLink) {
    script_->SetShort(L"CameraState", 2);
    LinkWithFrame();
    // With state 2, where 0 is accepted, no StartExposure is called. The link is dropped with two
    // Connected=0 writes and a fixed error text.
    EXPECT_EQ(StartExposure(*camera_, 1.0, PICTURE_LIGHT), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Rendered(*script_), Then(kSixWrites, {L"CameraState", L"Connected=0", L"Connected=0"}));
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Camera not in IDLE/READY state")});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
}

TEST_F(ExposureTest, PollAnswersTheDriversImageReady) {
    LinkDefault();
    // Each poll reads Connected and then ImageReady, and the sentinel 7 is replaced by 0 or 1 from
    // ImageReady.
    for (bool ready : {false, true}) {
        script_->SetBool(L"ImageReady", ready);
        script_->ClearAccesses();
        int complete = 7;
        EXPECT_EQ(IsComplete(*camera_, complete), 0);
        EXPECT_EQ(complete, ready ? 1 : 0);
        EXPECT_EQ(Rendered(*script_), (Strings{L"Connected", L"ImageReady"}));
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ExposureTest, PollWithoutALinkAnswersNotLinkedAndNotReady) {
    int complete = 7;
    EXPECT_EQ(IsComplete(*camera_, complete), CAM_ERR_NOT_LINKED);
    // Even on failure, the completion flag is written as 0, never left as it was.
    EXPECT_EQ(complete, 0);
    EXPECT_TRUE(Boxes().empty());
}

struct LostCase {
    const char *name;
    bool connectedFails;  // otherwise it reads false
};

class LostConnectionTest : public ExposureTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostConnectionTest, PollReportsTheLostConnectionAndDropsTheLink) {
    LinkDefault();
    script_->SetBool(L"ImageReady", true);
    if (GetParam().connectedFails)
        script_->FailTimes(L"Connected", 1, E_FAIL, L"Cable pulled");
    else
        script_->SetBool(L"Connected", false);

    int complete = 7;
    // Whether Connected reads false or cannot be read, the box carries the fixed lost-connection
    // text, not the driver's "Cable pulled", and ImageReady is never read.
    EXPECT_EQ(IsComplete(*camera_, complete), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Lost connection to ASCOM Camera")});
    EXPECT_EQ(script_->Count(L"ImageReady", DISPATCH_PROPERTYGET), 0);
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Connected, LostConnectionTest,
                         ::testing::Values(LostCase{"ReadsFalse", false}, LostCase{"CannotBeRead", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each case holds the two stop capabilities, the result EndExposure must give, and the exact
// driver calls expected.
struct EndCase {
    const char *name;
    bool canStop;
    bool canAbort;
    int result;
    Strings calls;
};

class EndExposureTest : public ExposureTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndExposureTest, StopsElseAbortsElseCannot) {
    script_->SetBool(L"CanStopExposure", GetParam().canStop);
    script_->SetBool(L"CanAbortExposure", GetParam().canAbort);
    LinkDefault();
    // Stop wins when both are possible; abort is used only without stop. Having neither gives
    // CAM_ERR_NOT_AVAILABLE with no box, and the link is kept.
    EXPECT_EQ(EndExposure(*camera_, 1), GetParam().result);
    EXPECT_EQ(Rendered(*script_), GetParam().calls);
    EXPECT_EQ(camera_->GetLinked(), 1);
    EXPECT_TRUE(Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Capabilities, EndExposureTest,
                         ::testing::Values(EndCase{"StopPreferred", true, true, 0, {L"StopExposure()"}},
                                           EndCase{"AbortOnly", false, true, 0, {L"AbortExposure()"}},
                                           EndCase{"Neither", false, false, CAM_ERR_NOT_AVAILABLE, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExposureTest, EndWithoutTheRequestDoesNothingLinkedOrNot) {
    EXPECT_EQ(EndExposure(*camera_, 0), 0);
    // The request flag is checked before the link: 0 returns 0 even unlinked, while 1 without a
    // link returns CAM_ERR_NOT_LINKED.
    EXPECT_EQ(EndExposure(*camera_, 1), CAM_ERR_NOT_LINKED);
    LinkDefault();
    EXPECT_EQ(EndExposure(*camera_, 0), 0);
    EXPECT_TRUE(script_->Accesses().empty());
}

struct FailureCase {
    const char *name;
    const wchar_t *member;
    std::function<int(CCamAPIDll &)> operation;
};

class ExposureFailureTest : public ExposureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExposureFailureTest, DriverFailureShowsOneBoxAndDropsTheLink) {
    // The member fails on each access until ClearFailure. LinkWithFrame does not touch it, so the
    // failure first appears in the operation under test.
    script_->Fail(GetParam().member, E_FAIL, L"Driver says no");
    LinkWithFrame();
    EXPECT_EQ(GetParam().operation(*camera_), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Driver says no")});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
    // The object is usable again: a new link succeeds.
    script_->ClearFailure(GetParam().member);
    // A dropped link leaves the object in a state where a plain Link succeeds again.
    EXPECT_EQ(Link(*camera_), 0);
}

int StartLight(CCamAPIDll &camera) { return StartExposure(camera, 1.0, PICTURE_LIGHT); }
int Poll(CCamAPIDll &camera) {
    // Poll ignores the completion flag; only the return code is compared.
    int complete = 0;
    return IsComplete(camera, complete);
}
int EndEarly(CCamAPIDll &camera) { return EndExposure(camera, 1); }

// Each case fails one member at the step that uses it: a frame write, the state read or the start
// call while starting, ImageReady while polling, and StopExposure while ending early.
INSTANTIATE_TEST_SUITE_P(Steps, ExposureFailureTest,
                         ::testing::Values(FailureCase{"BinXWrite", L"BinX", StartLight},
                                           FailureCase{"StateRead", L"CameraState", StartLight},
                                           FailureCase{"StartCall", L"StartExposure", StartLight},
                                           FailureCase{"ImageReadyRead", L"ImageReady", Poll},
                                           FailureCase{"StopCall", L"StopExposure", EndEarly}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ops
