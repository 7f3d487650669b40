// Chip size, bin choices, binning and sub-frame. The binning and sub-frame
// are seen where they matter: in the writes that start the next exposure.
#include <gtest/gtest.h>

#include "camera_fixture.h"

namespace ops {
namespace {

using ops::PrintTo;

using Strings = std::vector<std::wstring>;

// Extends CameraTest with helpers that read binning and sub-frame back from the driver writes made
// when the next exposure starts, because those settings reach the driver only then.
class GeometryTest : public CameraTest {
protected:
    // The six writes with which the next exposure starts.
    Strings ExposureWrites() {
        // Clearing first leaves only this exposure's accesses for Rendered, so earlier link reads
        // or writes cannot shift the six taken below.
        script_->ClearAccesses();
        EXPECT_EQ(StartExposure(*camera_, 1.0, PICTURE_LIGHT), 0);
        Strings all = Rendered(*script_);
        // With fewer than six writes the whole list is returned, so a short result fails the
        // caller's comparison instead of building a range past the end.
        if (all.size() < 6) return all;
        return Strings(all.begin(), all.begin() + 6);
    }

    // The first two exposure writes are the bin pair, in the form that Bins builds.
    Strings Binning() {
        Strings writes = ExposureWrites();
        if (writes.size() < 2) return writes;
        return Strings(writes.begin(), writes.begin() + 2);
    }

    // Builds the expected bin writes, for example Bins(3, 2) gives {"BinX=3", "BinY=2"}.
    static Strings Bins(int x, int y) { return {L"BinX=" + std::to_wstring(x), L"BinY=" + std::to_wstring(y)}; }
};

// Before any link the object answers from its initial values: one bin choice, 1 x 1 for every
// index, a 0 x 0 chip, a range of 65535, and no driver instance created.
TEST_F(GeometryTest, BeforeAnyLinkAnswersFromTheStartingValues) {
    EXPECT_EQ(NumBins(*camera_), 1);
    for (int index : {0, 1, 7}) {
        LONG x = -1, y = -1;
        EXPECT_EQ(camera_->CCGetBinSizeFromIndex(ZZCAM2_ASCOM, CCD_IMAGER, index, x, y), 0);
        EXPECT_EQ(x, 1) << "index " << index;
        EXPECT_EQ(y, 1) << "index " << index;
    }
    for (int bin : {1, 2}) {
        int width = -1, height = -1, untouched = 1234;
        // The last argument starts at 1234 and is checked afterwards, which shows the call leaves
        // it unwritten.
        EXPECT_EQ(camera_->CCGetChipSize(ZZCAM2_ASCOM, CCD_IMAGER, bin, bin, 0, width, height, untouched), 0);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(untouched, 1234);
    }
    EXPECT_EQ(FullDynamicRange(*camera_), 65535u);
    EXPECT_EQ(script_->InstancesCreated(), 0);
}

// After the link these answers come from values stored during the link, so none of the calls below
// reaches the driver.
TEST_F(GeometryTest, AnswersWithoutAskingTheDriver) {
    LinkDefault();
    int width = 0, height = 0;
    EXPECT_EQ(ChipSize(*camera_, 2, 2, width, height), 0);
    EXPECT_EQ(NumBins(*camera_), 4);
    EXPECT_EQ(FullDynamicRange(*camera_), 65535u);
    SetSubFrame(*camera_, 0, 0, 10, 10);
    MakeExposureState(*camera_, 2);
    EXPECT_TRUE(script_->Accesses().empty());
}

// A bin-choice index and the square bin it is expected to give on both axes.
struct IndexCase {
    int index;
    LONG bin;
};

void PrintTo(const IndexCase &c, std::ostream *out) { *out << "index " << c.index; }

class BinChoiceTest : public GeometryTest, public ::testing::WithParamInterface<IndexCase> {};

// The bin is the index plus one, lowered to the maximum: index 9 gives min(10, 4) = 4. Index -1
// gives 0, because nothing raises a low result.
TEST_P(BinChoiceTest, ChoiceStandsForTheSquareBinOneHigherCappedAtTheMaximum) {
    LinkDefault();  // maximum bin 4
    LONG x = -99, y = -99;
    EXPECT_EQ(camera_->CCGetBinSizeFromIndex(ZZCAM2_ASCOM, CCD_IMAGER, GetParam().index, x, y), 0);
    EXPECT_EQ(x, GetParam().bin);
    EXPECT_EQ(y, GetParam().bin);
}

INSTANTIATE_TEST_SUITE_P(MaximumFour, BinChoiceTest,
                         ::testing::Values(IndexCase{0, 1}, IndexCase{1, 2}, IndexCase{3, 4}, IndexCase{9, 4},
                                           IndexCase{-1, 0}));

// maxBin is served as both MaxBinX and MaxBinY, request goes to MakeExposureState, and bin is the
// square bin expected in the exposure writes.
struct RequestCase {
    SHORT maxBin;
    int request;
    int bin;
};

void PrintTo(const RequestCase &c, std::ostream *out) {
    *out << "maximum " << c.maxBin << ", request " << c.request;
}

class BinRequestTest : public GeometryTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(BinRequestTest, RequestOutsideOneToTheMaximumFallsBackToOne) {
    script_->SetShort(L"MaxBinX", GetParam().maxBin);
    script_->SetShort(L"MaxBinY", GetParam().maxBin);
    LinkDefault();
    // Asking for 2 first means a request that left the bin unchanged would show 2 instead of
    // passing by chance.
    MakeExposureState(*camera_, 2);  // something other than the expected outcome first
    MakeExposureState(*camera_, GetParam().request);
    EXPECT_EQ(Binning(), Bins(GetParam().bin, GetParam().bin));
}

// Requests from 1 to the maximum are kept. Requests of 5, 0 or -2 with a maximum of 4, and 3 with
// a maximum of 1, all become 1.
INSTANTIATE_TEST_SUITE_P(Requests, BinRequestTest,
                         ::testing::Values(RequestCase{4, 4, 4}, RequestCase{4, 3, 3}, RequestCase{4, 5, 1},
                                           RequestCase{4, 0, 1}, RequestCase{4, -2, 1}, RequestCase{1, 1, 1},
                                           RequestCase{1, 3, 1}));

// The chip size divides each axis by its own bin, truncating: 1532 / 3 = 510.67 gives 510, and
// 1020 / 2 gives 510. The unequal 3 x 2 pair is then what the next exposure writes.
TEST_F(GeometryTest, ChipSizeRecordsUnequalBinsAndDividesTowardZero) {
    script_->Set(L"CameraXSize", 1532);
    script_->Set(L"CameraYSize", 1020);
    LinkDefault();
    int width = -1, height = -1;
    EXPECT_EQ(ChipSize(*camera_, 3, 2, width, height), 0);
    EXPECT_EQ(width, 510);
    EXPECT_EQ(height, 510);
    EXPECT_EQ(Binning(), Bins(3, 2));
}

// A bin of 0 on one axis answers 0 for that axis and leaves that axis's earlier bin in place.
TEST_F(GeometryTest, ChipSizeAtBinZeroAnswersZeroForThatAxisAndKeepsItsBin) {
    script_->Set(L"CameraXSize", 1532);
    script_->Set(L"CameraYSize", 1020);
    LinkDefault();
    int width = -1, height = -1;
    ASSERT_EQ(ChipSize(*camera_, 2, 2, width, height), 0);

    // X keeps the 2 from the previous call and Y becomes 3, with 1020 / 3 = 340.
    EXPECT_EQ(ChipSize(*camera_, 0, 3, width, height), 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 340);
    EXPECT_EQ(Binning(), Bins(2, 3));

    // X becomes 4, giving 1532 / 4 = 383, and Y keeps the 3 from the previous call.
    EXPECT_EQ(ChipSize(*camera_, 4, 0, width, height), 0);
    EXPECT_EQ(width, 383);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(Binning(), Bins(4, 3));
}

// The corners given to SetSubFrame and the four start and size writes expected after the bin pair.
struct SubFrameCase {
    const char *name;
    int left, top, right, bottom;
    Strings writes;
};

class SubFrameTest : public GeometryTest, public ::testing::WithParamInterface<SubFrameCase> {};

// Start is the left and top corner, and size is right minus left and bottom minus top. Neither
// order nor chip bounds is checked.
TEST_P(SubFrameTest, CornersBecomeStartAndSizeUnchecked) {
    LinkDefault();
    const SubFrameCase &c = GetParam();
    SetSubFrame(*camera_, c.left, c.top, c.right, c.bottom);
    // A fresh link exposes at 1 x 1, so the bin pair comes first in every expected list.
    Strings expected = Bins(1, 1);
    expected.insert(expected.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(ExposureWrites(), expected);
    // One setting serves every following exposure.
    EXPECT_EQ(ExposureWrites(), expected);
}

// Reversed corners give NumX = 10 - 110 = -100, and corners past the chip are written as given.
INSTANTIATE_TEST_SUITE_P(
    Corners, SubFrameTest,
    ::testing::Values(SubFrameCase{"InOrder", 10, 20, 110, 70, {L"StartX=10", L"StartY=20", L"NumX=100", L"NumY=50"}},
                      SubFrameCase{"RightToLeft", 110, 20, 10, 70,
                                   {L"StartX=110", L"StartY=20", L"NumX=-100", L"NumY=50"}},
                      SubFrameCase{"BeyondTheChip", 0, 0, 5000, 4000,
                                   {L"StartX=0", L"StartY=0", L"NumX=5000", L"NumY=4000"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Bin 3 and corners (1, 2, 5, 9) set before the disconnect still reach the next exposure after
// relinking: NumX = 5 - 1 = 4 and NumY = 9 - 2 = 7.
TEST_F(GeometryTest, BinningAndSubFrameOutliveADisconnect) {
    LinkDefault();
    MakeExposureState(*camera_, 3);
    SetSubFrame(*camera_, 1, 2, 5, 9);
    ASSERT_EQ(camera_->CCDisconnect(0), 0);
    LinkDefault();
    EXPECT_EQ(ExposureWrites(), (Strings{L"BinX=3", L"BinY=3", L"StartX=1", L"StartY=2", L"NumX=4", L"NumY=7"}));
}

}  // namespace
}  // namespace ops
