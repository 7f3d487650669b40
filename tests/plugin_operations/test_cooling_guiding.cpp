// Temperature report and regulation, and guide relays turned into pulses.
// The last guide directions are shared by the whole process, so every test
// here that depends on them first sends pulses that set them.
#include <gtest/gtest.h>

#include "camera_fixture.h"

namespace ops {
namespace {

using ops::PrintTo;

using Strings = std::vector<std::wstring>;

using CoolingTest = CameraTest;

// One capability combination, the Temperatures it must produce from the fixed driver readings set
// in the test below, and the driver members that must be read, in the order they are read.
struct QueryCase {
    const char *name;
    bool canSetTemperature;
    bool canGetCoolerPower;
    bool coolerOn;
    Temperatures expected;
    Strings reads;
};

class QueryTest : public CameraTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, ReadsOnlyWhatTheDriverCanTell) {
    const QueryCase &c = GetParam();
    // Capabilities are set before LinkDefault because the link reads them; the fault sweep's link
    // rows include CanSetCCDTemperature and CanGetCoolerPower.
    script_->SetBool(L"CanSetCCDTemperature", c.canSetTemperature);
    script_->SetBool(L"CanGetCoolerPower", c.canGetCoolerPower);
    script_->SetBool(L"CoolerOn", c.coolerOn);
    script_->SetDouble(L"CCDTemperature", -12.5);
    script_->SetDouble(L"SetCCDTemperature", -15.0);
    script_->SetDouble(L"CoolerPower", 63.5);
    LinkDefault();

    Temperatures t;
    EXPECT_EQ(Query(*camera_, t), 0);
    EXPECT_EQ(t, c.expected);
    // Only reads made after the link are compared, so each expected list holds just what Query
    // itself asked the driver.
    EXPECT_EQ(Rendered(*script_), c.reads);
    EXPECT_TRUE(Boxes().empty());
}

// Power is read only when the cooler is on and the driver can report it. Without
// CanSetCCDTemperature nothing is read and every field stays zero, yet Query still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, QueryTest,
    ::testing::Values(
        QueryCase{"CoolerRunning", true, true, true, {-12.5, 63.5, 1, -15.0},
                  {L"CoolerOn", L"CCDTemperature", L"SetCCDTemperature", L"CoolerPower"}},
        QueryCase{"CoolerOffPowerNotRead", true, true, false, {-12.5, 0, 0, -15.0},
                  {L"CoolerOn", L"CCDTemperature", L"SetCCDTemperature"}},
        QueryCase{"NoPowerReading", true, false, true, {-12.5, 0, 1, -15.0},
                  {L"CoolerOn", L"CCDTemperature", L"SetCCDTemperature"}},
        QueryCase{"CannotSetTemperature", false, true, true, {0, 0, 0, 0}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CoolingTest, QueryWithoutALinkLeavesTheOutputs) {
    Temperatures t;
    // With no link, Query returns CAM_ERR_NOT_LINKED and leaves the default Temperatures
    // untouched.
    EXPECT_EQ(Query(*camera_, t), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(t, Temperatures{});
}

TEST_F(CoolingTest, QueryFailureIsReportedAndLeavesTheOutputs) {
    script_->Fail(L"CCDTemperature", E_FAIL, L"Sensor offline");
    LinkDefault();
    Temperatures t;
    // A failing CCDTemperature read returns the same code as having no link, and also shows one
    // box with the driver's description and drops the link. No partial reading reaches the output.
    EXPECT_EQ(Query(*camera_, t), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(t, Temperatures{});
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Sensor offline")});
    EXPECT_EQ(camera_->GetLinked(), 0);
}

TEST_F(CoolingTest, RegulationWritesCoolerStateThenSetPoint) {
    LinkDefault();
    EXPECT_EQ(Regulate(*camera_, 1, -20.0), 0);
    EXPECT_EQ(Regulate(*camera_, 0, 5.5), 0);
    // Each call writes CoolerOn before SetCCDTemperature. The value true goes out as -1, the
    // automation value for true, and the set-point goes out as given, so 5.5 stays 5.5.
    EXPECT_EQ(Rendered(*script_),
              (Strings{L"CoolerOn=-1", L"SetCCDTemperature=-20", L"CoolerOn=0", L"SetCCDTemperature=5.5"}));
    const std::vector<fake::Access> accesses = script_->Accesses();
    // The recorded accesses start after the link, so accesses[0] is the first CoolerOn write and
    // accesses[1] the first set-point write.
    EXPECT_EQ(accesses[0].arguments[0].type, VT_BOOL);
    EXPECT_EQ(accesses[1].arguments[0].type, VT_R8);
}

TEST_F(CoolingTest, RegulationIsIgnoredByACameraThatCannotSetItsTemperature) {
    script_->SetBool(L"CanSetCCDTemperature", false);
    LinkDefault();
    // Regulate returns 0 but touches no driver member, and a later Query reports a set-point of 0.
    EXPECT_EQ(Regulate(*camera_, 1, -20.0), 0);
    EXPECT_TRUE(script_->Accesses().empty());
    Temperatures t;
    EXPECT_EQ(Query(*camera_, t), 0);
    EXPECT_EQ(t.setPoint, 0.0);
}

TEST_F(CoolingTest, RegulationWithoutALinkIsRefused) {
    EXPECT_EQ(Regulate(*camera_, 1, -20.0), CAM_ERR_NOT_LINKED);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(CoolingTest, RegulationFailureIsReportedAndDropsTheLink) {
    script_->Fail(L"SetCCDTemperature", E_FAIL, L"Set-point out of range");
    LinkDefault();
    // A refused set-point is handled like any other driver failure: one box, the link dropped and
    // the driver instance released.
    EXPECT_EQ(Regulate(*camera_, 1, -90.0), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Set-point out of range")});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
}

TEST_F(CoolingTest, SetPointFanAndPulseOutNeedNoDriver) {
    LinkDefault();
    // The 99 sentinel shows that the recommended set-point is overwritten with 0. None of these
    // three calls reaches the driver.
    double setPoint = 99;
    EXPECT_EQ(camera_->CCGetRecommendedSetpoint(setPoint), 0);
    EXPECT_EQ(setPoint, 0.0);
    EXPECT_EQ(camera_->CCSetFan(1), 0);
    EXPECT_EQ(camera_->CCPulseOut(5u, 3, ZZCAM2_ASCOM), 0);
    EXPECT_TRUE(script_->Accesses().empty());
}

using GuidingTest = CameraTest;

TEST_F(GuidingTest, PulseGuideGetsDurationFirstThenDirectionInTheArgumentRecord) {
    LinkDefault();
    // Only the first pair differs. 300 minus 100 gives one pulse of 200 in direction 2, and the
    // equal pair 50, 50 sends no call here.
    EXPECT_EQ(Relays(*camera_, {300, 100, 50, 50, 0, 0, 0}), 0);
    const std::vector<fake::Access> accesses = script_->Accesses();
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0].member, L"PulseGuide");
    EXPECT_EQ(accesses[0].flags, DISPATCH_METHOD);
    // The argument record is stored last-first, so the duration (VT_I4) comes before the direction
    // (VT_I2).
    EXPECT_EQ(accesses[0].arguments, (std::vector<fake::Argument>{{VT_I4, L"200"}, {VT_I2, L"2"}}));
    EXPECT_TRUE(accesses[0].named.empty());
}

TEST_F(GuidingTest, CameraThatCannotGuideIsRefusedWithoutAPulse) {
    script_->SetBool(L"CanPulseGuide", false);
    LinkDefault();
    // The capability is checked before any pulse, so the refusal is CAM_ERR_NOT_AVAILABLE and the
    // link is kept.
    EXPECT_EQ(Relays(*camera_, {300, 100, 0, 0, 0, 0, 0}), CAM_ERR_NOT_AVAILABLE);
    EXPECT_TRUE(script_->Accesses().empty());
    EXPECT_EQ(camera_->GetLinked(), 1);
}

TEST_F(GuidingTest, RelaysWithoutALinkAreRefused) {
    EXPECT_EQ(Relays(*camera_, {300, 100, 0, 0, 0, 0, 0}), CAM_ERR_NOT_LINKED);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(GuidingTest, FailedPulseIsReportedOnceAndDropsTheLinkKeepingEarlierPulses) {
    LinkDefault();
    // The east pulse goes through; the north pulse after it fails.
    script_->SetMethodResult(L"PulseGuide", [this](const DISPPARAMS &, VARIANT &) {
        // Each PulseGuide call arms a single failure for the next call, so the first pulse
        // succeeds and the second fails.
        script_->FailTimes(L"PulseGuide", 1, E_FAIL, L"Guide port busy");
    });
    // The pairs give direction 2 for 300-100=200 and direction 0 for 40-0=40. The second pulse
    // fails, while the first is neither repeated nor undone.
    EXPECT_EQ(Relays(*camera_, {300, 100, 40, 0, 0, 0, 0}), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Guide port busy")});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
    EXPECT_EQ(Rendered(*script_),
              (Strings{L"PulseGuide(2,200)", L"PulseGuide(0,40)", L"Connected=0", L"Connected=0"}));
}

TEST_F(GuidingTest, LastDirectionsAreSharedBetweenTheImagerAndTheGuider) {
    FakeCamera guiderDriver(L"Fake.Guider");
    // The guider gets its own registered driver, chosen and linked with 1 where the imager uses
    // the defaults.
    ChooseDriver(1, "Fake.Guider");
    Camera guider = NewCamera();
    LinkDefault();
    ASSERT_EQ(Link(*guider, 1), 0);

    // The imager moves west and south; then the guider moves east and north.
    ASSERT_EQ(Relays(*camera_, {100, 300, 0, 40, 0, 0, 0}), 0);
    // After these two calls, the last directions held for the process are the guider's 2 and 0.
    ASSERT_EQ(Relays(*guider, {300, 100, 40, 0, 0, 0, 0}), 0);
    // Clearing here means only the imager's next pulses are compared below.
    script_->ClearAccesses();

    // The imager's quiet pulses now follow the guider's last moves.
    EXPECT_EQ(Relays(*camera_, {0, 0, 0, 0, 0, 0, 0}), 0);
    // All-zero relays send zero-length pulses in the last directions, 2 then 0, even though the
    // imager last moved differently. With the sixth entry set to 1, the same pulses come out in
    // the order 0 then 2.
    EXPECT_EQ(Relays(*camera_, {0, 0, 0, 0, 0, 1, 0}), 0);
    EXPECT_EQ(Rendered(*script_),
              (Strings{L"PulseGuide(2,0)", L"PulseGuide(0,0)", L"PulseGuide(0,0)", L"PulseGuide(2,0)"}));
}

}  // namespace
}  // namespace ops
