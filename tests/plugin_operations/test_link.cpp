// Establishing and dropping the link to the chosen driver.
#include <chrono>

#include <gtest/gtest.h>

#include "camera_fixture.h"

namespace ops {
namespace {

using ops::PrintTo;

using Strings = std::vector<std::wstring>;

// The exact driver accesses of one successful link, in order: a Connected write of true (-1), a
// Connected read, the chip size, the capability flags, the maximum bins, then MaxADU.
const Strings kLinkReads = {
    L"Connected=-1", L"Connected",  // the driver reports itself connected at once
    L"CameraXSize", L"CameraYSize",
    L"CanSetCCDTemperature", L"CanGetCoolerPower", L"HasShutter",
    L"CanAbortExposure", L"CanStopExposure", L"CanPulseGuide",
    L"MaxBinX", L"MaxBinY", L"MaxADU"};
// Dropping a client writes Connected false twice: once from the camera
// client, once from the device client beneath it.
const Strings kClientDropped = {L"Connected=0", L"Connected=0"};

using LinkTest = CameraTest;

// A link must make exactly the kLinkReads accesses, raise no box and keep one driver instance
// alive.
TEST_F(LinkTest, ConnectsThenReadsSizesCapabilitiesBinsAndAduInThatOrder) {
    ASSERT_EQ(Link(*camera_), 0);
    EXPECT_EQ(camera_->GetLinked(), 1);
    EXPECT_EQ(Rendered(*script_), kLinkReads);
    // The first access is the Connected write, and its single argument must be a VT_BOOL.
    const fake::Access connect = script_->Accesses().front();
    ASSERT_EQ(connect.arguments.size(), 1u);
    EXPECT_EQ(connect.arguments[0].type, VT_BOOL);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(script_->InstancesAlive(), 1);
}

// A CameraXSize served by the driver and the chip width expected at bin 1.
struct ChipCase {
    LONG cameraXSize;
    int chipWidth;
};

void PrintTo(const ChipCase &c, std::ostream *out) { *out << "CameraXSize " << c.cameraXSize; }

class ChipWidthTest : public CameraTest, public ::testing::WithParamInterface<ChipCase> {};

// The width is lowered to a multiple of four: 1391 gives 1388, 1392 is kept, and 3 gives 0. The
// unset height stays at 1039.
TEST_P(ChipWidthTest, LowersTheWidthToAMultipleOfFourAndKeepsTheHeight) {
    script_->Set(L"CameraXSize", GetParam().cameraXSize);
    ASSERT_EQ(Link(*camera_), 0);
    int width = -1, height = -1;
    EXPECT_EQ(ChipSize(*camera_, 1, 1, width, height), 0);
    EXPECT_EQ(width, GetParam().chipWidth);
    EXPECT_EQ(height, 1039);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChipWidthTest,
                         ::testing::Values(ChipCase{1391, 1388}, ChipCase{1392, 1392}, ChipCase{3, 0},
                                           ChipCase{0, 0}));

// Maximum bins served for each axis and the number of bin choices expected.
struct BinCase {
    SHORT maxBinX;
    SHORT maxBinY;
    int bins;
};

void PrintTo(const BinCase &c, std::ostream *out) { *out << "MaxBinX " << c.maxBinX << ", MaxBinY " << c.maxBinY; }

class MaxBinTest : public CameraTest, public ::testing::WithParamInterface<BinCase> {};

// The choice count is the smaller maximum but at least one: (4, 2) gives 2, (3, 5) gives 3, and
// (0, 3) or (-1, -1) gives 1.
TEST_P(MaxBinTest, OffersTheSmallerMaximumAndAtLeastOne) {
    script_->SetShort(L"MaxBinX", GetParam().maxBinX);
    script_->SetShort(L"MaxBinY", GetParam().maxBinY);
    ASSERT_EQ(Link(*camera_), 0);
    EXPECT_EQ(NumBins(*camera_), GetParam().bins);
}

INSTANTIATE_TEST_SUITE_P(Bins, MaxBinTest,
                         ::testing::Values(BinCase{4, 2, 2}, BinCase{3, 5, 3}, BinCase{0, 3, 1}, BinCase{-1, -1, 1}));

// A MaxADU read that fails is ignored: the link succeeds with no box, and the dynamic range keeps
// its previous value.
TEST_F(LinkTest, MaxAduThatFailsLeavesTheLinkAndThePreviousValue) {
    script_->Fail(L"MaxADU", E_FAIL, L"Not implemented");
    EXPECT_EQ(Link(*camera_), 0);
    EXPECT_EQ(camera_->GetLinked(), 1);
    EXPECT_EQ(FullDynamicRange(*camera_), 65535u);
    EXPECT_TRUE(Boxes().empty());

    // A value from an earlier link stays when the next link cannot read one.
    EXPECT_EQ(camera_->CCDisconnect(0), 0);
    // The failure is cleared before a value is set, so this link reads 4095 successfully.
    script_->ClearFailure(L"MaxADU");
    script_->Set(L"MaxADU", 4095);
    ASSERT_EQ(Link(*camera_), 0);
    EXPECT_EQ(FullDynamicRange(*camera_), 4095u);
    EXPECT_EQ(camera_->CCDisconnect(0), 0);
    script_->Fail(L"MaxADU", E_FAIL, L"Not implemented");
    ASSERT_EQ(Link(*camera_), 0);
    EXPECT_EQ(FullDynamicRange(*camera_), 4095u);
}

// A failed capability read ends the link with the driver's error text and releases the instance.
// Only the ten accesses up to and including CanPulseGuide happen, followed by the two disconnect
// writes.
TEST_F(LinkTest, FailureWhileReadingCapabilitiesDropsTheClientAndKeepsWhatWasRead) {
    script_->Set(L"MaxADU", 4095);
    script_->Fail(L"CanPulseGuide", E_FAIL, L"Capability unreadable");

    EXPECT_EQ(Link(*camera_), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Capability unreadable")});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);

    Strings expected(kLinkReads.begin(), kLinkReads.begin() + 10);
    expected.insert(expected.end(), kClientDropped.begin(), kClientDropped.end());
    EXPECT_EQ(Rendered(*script_), expected);

    // The chip size read before the failure stays; bins and ADU were never read.
    int width = -1, height = -1;
    // The chip size stored before the failure is still answered. Bin choices and dynamic range
    // stay at their initial 1 and 65535, because those reads came after the failure.
    EXPECT_EQ(ChipSize(*camera_, 1, 1, width, height), 0);
    EXPECT_EQ(width, 1388);
    EXPECT_EQ(height, 1039);
    EXPECT_EQ(NumBins(*camera_), 1);
    EXPECT_EQ(FullDynamicRange(*camera_), 65535u);
}

// When the driver cannot be created, the error box names the ProgID it tried.
TEST_F(LinkTest, DriverThatCannotBeCreatedIsReportedWithItsProgId) {
    ChooseDriver(0, "Missing.Camera");
    EXPECT_EQ(Link(*camera_), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Com/Ole interface not found: Missing.Camera")});
    EXPECT_EQ(camera_->GetLinked(), 0);
}

// Both slots name one ProgID, so the second link is refused with an in-use box. That refused
// attempt still created a second instance and released it.
TEST_F(LinkTest, SameDriverInBothSlotsRefusesTheSecondLinkOnly) {
    ChooseDriver(1, fake::Narrow(kProgId));
    Camera guider = NewCamera();

    ASSERT_EQ(Link(*camera_, 0), 0);
    EXPECT_EQ(Link(*guider, 1), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Selected ASCOM device is already in use!")});
    EXPECT_EQ(guider->GetLinked(), 0);

    // The refused client released its driver instance; the first link works on.
    EXPECT_EQ(script_->InstancesCreated(), 2);
    EXPECT_EQ(script_->InstancesAlive(), 1);
    EXPECT_EQ(camera_->GetLinked(), 1);
    // A successful query shows that the first link kept working after the refusal.
    Temperatures t;
    EXPECT_EQ(Query(*camera_, t), 0);

    // Once the first slot lets go, the second can have the driver.
    EXPECT_EQ(camera_->CCDisconnect(0), 0);
    // Once slot 0 has disconnected, slot 1 may link to the same driver.
    EXPECT_EQ(Link(*guider, 1), 0);
    EXPECT_EQ(guider->GetLinked(), 1);
}

// With Connected never reading back as connected, the link waits about five seconds, reports a
// timeout, reads no chip size, and ends with the two disconnect writes.
TEST_F(LinkTest, DriverThatNeverConnectsTimesOutAfterFiveSeconds) {
    script_->SetConnectReads(-1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Link(*camera_), CAM_ERR_NOT_LINKED);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The 4900 ms lower bound leaves a little room for clock granularity below five seconds.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Connection to ASCOM Camera timed out")});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
    EXPECT_EQ(script_->Count(L"CameraXSize", DISPATCH_PROPERTYGET), 0);
    const Strings members = Rendered(*script_);
    ASSERT_GE(members.size(), 2u);
    EXPECT_EQ(Strings(members.end() - 2, members.end()), kClientDropped);
}

// Which slot links, and whether the imager's stored driver is chosen or left empty.
struct NoDriverCase {
    const char *name;
    bool chooseImager;  // false: the imager's value is written empty
    int slot;
};

class NoDriverTest : public CameraTest, public ::testing::WithParamInterface<NoDriverCase> {};

// An empty stored driver, or a guider slot with no driver of its own, returns
// CAM_ERR_NOT_AVAILABLE. One error box is shown and no instance is created.
TEST_P(NoDriverTest, SaysSoAndStaysUnlinked) {
    if (!GetParam().chooseImager) ChooseDriver(0, "");

    EXPECT_EQ(Link(*camera_, GetParam().slot), CAM_ERR_NOT_AVAILABLE);
    const fake::Box noDriver{"No ASCOM Camera Selected (Check Settings)", "Error", MB_ICONERROR | MB_OK};
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{noDriver});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesCreated(), 0);
}

INSTANTIATE_TEST_SUITE_P(Slots, NoDriverTest,
                         ::testing::Values(NoDriverCase{"EmptyImagerValue", false, 0},
                                           NoDriverCase{"GuiderWithOnlyTheImagerChosen", true, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// With no stored driver value at all, the link behaves as if no driver were chosen.
TEST_F(LinkTest, NoStoredValueAtAllCountsAsNoDriver) {
    fake::UseFreshRegistry();
    EXPECT_EQ(Link(*camera_), CAM_ERR_NOT_AVAILABLE);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(script_->InstancesCreated(), 0);
}

// A second link while linked returns 0 at once. It reads neither settings nor driver, so the empty
// slot-1 choice raises no box.
TEST_F(LinkTest, LinkingAgainWhileLinkedDoesNothingElse) {
    ASSERT_EQ(Link(*camera_, 0), 0);
    script_->ClearAccesses();
    ChooseDriver(1, "");  // would show the no-driver box if the settings were read

    EXPECT_EQ(Link(*camera_, 1), 0);
    EXPECT_EQ(camera_->GetLinked(), 1);
    EXPECT_TRUE(script_->Accesses().empty());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(script_->InstancesCreated(), 1);
}

// Whether the driver can set temperature, the flag passed to CCDisconnect, and the exact accesses
// the disconnect must make.
struct DisconnectCase {
    const char *name;
    bool canSetTemperature;
    int coolerOff;
    Strings accesses;
};

class DisconnectTest : public CameraTest, public ::testing::WithParamInterface<DisconnectCase> {};

// Regulate stores a set point of -10. The cooler is switched off only when the flag is nonzero and
// CanSetCCDTemperature is true, and the set point is rewritten before the client is dropped.
TEST_P(DisconnectTest, SwitchesTheCoolerOffOnlyWhenAskedAndAbleThenDropsTheClient) {
    script_->SetBool(L"CanSetCCDTemperature", GetParam().canSetTemperature);
    LinkDefault();
    ASSERT_EQ(Regulate(*camera_, 1, -10.0), 0);
    script_->ClearAccesses();

    EXPECT_EQ(camera_->CCDisconnect(GetParam().coolerOff), 0);
    EXPECT_EQ(Rendered(*script_), GetParam().accesses);
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
    EXPECT_TRUE(Boxes().empty());
}

// Only the first case writes CoolerOn=0 and the stored set point. A flag of 0, or a driver unable
// to set temperature, leaves just the two disconnect writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisconnectTest,
    ::testing::Values(DisconnectCase{"CoolerOffWithTheStoredSetPoint", true, 1,
                                     {L"CoolerOn=0", L"SetCCDTemperature=-10", L"Connected=0", L"Connected=0"}},
                      DisconnectCase{"NotAsked", true, 0, kClientDropped},
                      DisconnectCase{"NotAble", false, 1, kClientDropped}),
    [](const auto &info) { return std::string(info.param.name); });

// Disconnecting without a link makes no driver access and keeps the object unlinked.
TEST_F(LinkTest, DisconnectWithoutALinkDoesNothing) {
    EXPECT_EQ(camera_->CCDisconnect(1), 0);
    EXPECT_EQ(camera_->CCDisconnect(0), 0);
    EXPECT_TRUE(script_->Accesses().empty());
    EXPECT_EQ(camera_->GetLinked(), 0);
}

// Clearing the linked flag from the host leaves the driver client in place. A later disconnect
// still drops it, but skips the cooler command because the flag is clear.
TEST_F(LinkTest, DisconnectDropsAClientLeftBehindByTheHostClearingTheFlag) {
    LinkDefault();
    camera_->SetLinked(0);
    EXPECT_TRUE(script_->Accesses().empty());

    EXPECT_EQ(camera_->CCDisconnect(1), 0);
    EXPECT_EQ(Rendered(*script_), kClientDropped);  // no cooler command without the flag
    EXPECT_EQ(script_->InstancesAlive(), 0);
}

// Linking after the host cleared the flag first drops the leftover client, then performs a full
// link. That makes two instances created and one alive.
TEST_F(LinkTest, LinkAfterTheHostClearedTheFlagReplacesTheOldClient) {
    LinkDefault();
    camera_->SetLinked(0);

    EXPECT_EQ(Link(*camera_), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(camera_->GetLinked(), 1);
    Strings expected = kClientDropped;
    expected.insert(expected.end(), kLinkReads.begin(), kLinkReads.end());
    EXPECT_EQ(Rendered(*script_), expected);
    EXPECT_EQ(script_->InstancesCreated(), 2);
    EXPECT_EQ(script_->InstancesAlive(), 1);
}

// Destroying a linked object drops its client with only the two Connected=0 writes and no cooler
// command, whatever the cooler state.
TEST_F(LinkTest, DestroyingALinkedObjectDisconnectsWithoutACoolerCommand) {
    LinkDefault();
    camera_.reset();
    EXPECT_EQ(Rendered(*script_), kClientDropped);
    EXPECT_EQ(script_->InstancesAlive(), 0);
}

}  // namespace
}  // namespace ops
