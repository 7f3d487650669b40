// Reading the driver's image array into the host's buffer: 16-bit pixels,
// each row padded with zeros to a multiple of 4 pixels.
#include <atomic>
#include <climits>
#include <utility>
#include <numeric>

#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "platform/com_object.h"

namespace ops {
namespace {

using ops::PrintTo;

using Pixels = std::vector<uint16_t>;
// Fill value for buffer slots that the readout must not write.
constexpr uint16_t kUntouched = 0xBEEF;

// Returns 1 through n, for example Counting(3) = {1, 2, 3}, so each pixel shows where it came
// from.
std::vector<int64_t> Counting(int n) {
    std::vector<int64_t> values(n);
    std::iota(values.begin(), values.end(), 1);
    return values;
}

class ReadoutTest : public CameraTest {
protected:
    // Reads width x height into a buffer with room to spare, so that writes
    // past the host's layout show up.
    int Read(int width, int height, Pixels &buffer) {
        // Every read refills 64 pixels, more than the largest case needs (8 x 2 = 16), so a stray
        // write lands on a kUntouched slot.
        buffer.assign(64, kUntouched);
        return Readout(*camera_, width, height, buffer);
    }
};

// Element type, image size and elements served by the driver, followed by the padded pixels
// expected.
struct LayoutCase {
    const char *name;
    VARTYPE vt;
    int width;
    int height;
    std::vector<int64_t> elements;
    Pixels pixels;  // the buffer's first pixels; the rest stays untouched
};

class LayoutTest : public ReadoutTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, CopiesRowsWithTheirPadding) {
    const LayoutCase &c = GetParam();
    // ServeImage is given a function that builds the case's array, so the readout receives exactly
    // these elements.
    ServeImage(*script_, [c] { return MakeImage(c.vt, c.width, c.height, c.elements); }, c.vt);
    LinkDefault();
    Pixels buffer;
    EXPECT_EQ(Read(c.width, c.height, buffer), 0);
    Pixels expected = c.pixels;
    // Padding the expectation with kUntouched up to 64 makes any write past the padded rows fail.
    expected.resize(buffer.size(), kUntouched);
    EXPECT_EQ(buffer, expected);
    // A readout makes exactly one driver access, the ImageArray read.
    EXPECT_EQ(Rendered(*script_), std::vector<std::wstring>{L"ImageArray"});
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(camera_->GetLinked(), 1);
}

// Each row is padded to a multiple of four: width 6 gets two zeros and width 5 gets three. Only
// the low 16 bits of each element are kept: 65536 gives 0, -1 gives 65535, and 0x12345 gives
// 0x2345.
INSTANTIATE_TEST_SUITE_P(
    Images, LayoutTest,
    ::testing::Values(
        LayoutCase{"SixByTwoPadsEachRow", VT_I4, 6, 2, Counting(12),
                   {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
        LayoutCase{"EightByTwoNeedsNoPadding", VT_I4, 8, 2, Counting(16),
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        LayoutCase{"LowSixteenBitsOfEachElement", VT_I4, 3, 1, {65536, 65535, -1}, {0, 65535, 65535, 0}},
        LayoutCase{"UnsignedElements", VT_UI4, 3, 1, {0x12345, 7, 0xFFFF0000}, {0x2345, 7, 0, 0}},
        LayoutCase{"TwoByteElements", VT_I2, 5, 1, {1, -1, 300, 0, 2}, {1, 65535, 300, 0, 2, 0, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// Counts its references, so that the test sees the readout let go of it.
class Tracked final : public platform::ComObject<IUnknown> {
public:
    // Number of live Tracked objects, checked by the test to show that every refused value was
    // released.
    static std::atomic<int> alive;
    Tracked() { ++alive; }

private:
    // Decrements alive. Being private, it cannot be called by code outside the class, such as a
    // direct delete.
    ~Tracked() override { --alive; }
};
std::atomic<int> Tracked::alive{0};

// A name and a function that fills the VARIANT the driver returns as ImageArray.
struct RefusedCase {
    const char *name;
    std::function<void(VARIANT &)> value;
};

// Fills v with an array of type vt, the given bounds as element count and lower bound, and count
// elements from Counting.
void Array(VARIANT &v, VARTYPE vt, std::vector<SAFEARRAYBOUND> bounds, int count) {
    v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    v.parray = MakeArray(vt, std::move(bounds), Counting(count));
}

// Every value here is asked for as a 6 x 2 image.
const RefusedCase kRefused[] = {
    {"HeightByWidth", [](VARIANT &v) { Array(v, VT_I4, {{2, 0}, {6, 0}}, 12); }},
    {"WrongWidth", [](VARIANT &v) { Array(v, VT_I4, {{8, 0}, {2, 0}}, 16); }},
    {"WrongHeight", [](VARIANT &v) { Array(v, VT_I4, {{6, 0}, {3, 0}}, 18); }},
    {"OneDimension", [](VARIANT &v) { Array(v, VT_I4, {{12, 0}}, 12); }},
    {"ThreeDimensions", [](VARIANT &v) { Array(v, VT_I4, {{6, 0}, {2, 0}, {1, 0}}, 12); }},
    {"RealElements", [](VARIANT &v) { Array(v, VT_R8, {{6, 0}, {2, 0}}, 12); }},
    {"ByteElements", [](VARIANT &v) { Array(v, VT_UI1, {{6, 0}, {2, 0}}, 12); }},
    // Upper bounds as asked, lower bounds not 0.
    {"LowerBoundXNotZero", [](VARIANT &v) { Array(v, VT_I4, {{7, -1}, {2, 0}}, 14); }},
    {"LowerBoundYNotZero", [](VARIANT &v) { Array(v, VT_I4, {{6, 0}, {3, -1}}, 18); }},
    {"Scalar",
     [](VARIANT &v) {
         // A plain number where an array is expected.
         v.vt = VT_I4;
         v.lVal = 5;
     }},
    {"Empty", [](VARIANT &v) { v.vt = VT_EMPTY; }},
    {"String",
     [](VARIANT &v) {
         v.vt = VT_BSTR;
         v.bstrVal = SysAllocString(L"not an image");
     }},
    {"Interface",
     [](VARIANT &v) {
         v.vt = VT_UNKNOWN;
         // A single interface instead of an array. Tracked::alive must return to 0 afterwards.
         v.punkVal = new Tracked;
     }},
    {"ArrayOfInterfaces",
     [](VARIANT &v) {
         // The array has the requested 6 x 2 shape, but its elements are interfaces.
         SAFEARRAYBOUND bounds[2] = {{6, 0}, {2, 0}};
         v.vt = VT_ARRAY | VT_UNKNOWN;
         v.parray = SafeArrayCreate(VT_UNKNOWN, 2, bounds);
         IUnknown **items = nullptr;
         if (v.parray && SUCCEEDED(SafeArrayAccessData(v.parray, reinterpret_cast<void **>(&items)))) {
             // Only the first element is set, so releasing the array must also release that
             // Tracked.
             items[0] = new Tracked;
             SafeArrayUnaccessData(v.parray);
         }
     }},
};

class RefusedImageTest : public ReadoutTest, public ::testing::WithParamInterface<RefusedCase> {};

// Every value that is not an integer array of exactly 6 x 2 with zero lower bounds is refused. The
// buffer stays untouched, an access error box is shown, the link is dropped, and all memory is
// released.
TEST_P(RefusedImageTest, CountsAsInaccessibleAndIsStillFreed) {
    script_->SetProducer(L"ImageArray", GetParam().value);
    LinkDefault();
    Pixels buffer;
    EXPECT_EQ(Read(6, 2, buffer), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(buffer, Pixels(64, kUntouched));
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Image data could not be accessed from Camera")});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
    // Integer arrays and strings left behind show up in the leak check.
    EXPECT_EQ(Tracked::alive, 0);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedImageTest, ::testing::ValuesIn(kRefused),
                         [](const auto &info) { return std::string(info.param.name); });

// A failing ImageArray read shows the driver's own error text and drops the link.
TEST_F(ReadoutTest, DriverFailureReadingTheArrayIsReportedWithItsText) {
    script_->Fail(L"ImageArray", E_FAIL, L"No image taken");
    LinkDefault();
    Pixels buffer;
    EXPECT_EQ(Read(6, 2, buffer), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("No image taken")});
    EXPECT_EQ(camera_->GetLinked(), 0);
}

// An INT_MIN width or height cannot match any array, so the read reports inaccessible image data
// and drops the link.
TEST_F(ReadoutTest, SizesNoArrayCanHaveAreInaccessibleImages) {
    ServeImage(*script_, [] { return MakeImage(VT_I4, 6, 2, Counting(12)); }, VT_I4);
    for (const auto &[width, height] : {std::pair{INT_MIN, 2}, {6, INT_MIN}, {INT_MIN, INT_MIN}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        // Each round relinks, because the previous round's failure dropped the link.
        LinkDefault();
        // Boxes accumulate across rounds, so clearing them lets each round expect exactly one.
        dialogs_.Clear();
        Pixels buffer;
        EXPECT_EQ(Read(width, height, buffer), CAM_ERR_NOT_LINKED);
        EXPECT_EQ(buffer, Pixels(64, kUntouched));
        EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox("Image data could not be accessed from Camera")});
        EXPECT_EQ(camera_->GetLinked(), 0);
    }
}

// Without a link the read returns CAM_ERR_NOT_LINKED, writes no pixel and raises no box.
TEST_F(ReadoutTest, WithoutALinkNothingIsReadOrWritten) {
    Pixels buffer;
    EXPECT_EQ(Read(6, 2, buffer), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(buffer, Pixels(64, kUntouched));
    EXPECT_TRUE(Boxes().empty());
}

// The line readout and line dump calls return 0 without touching the buffer or the driver, whether
// linked or not. The final linked state shows they do not drop the link.
TEST_F(ReadoutTest, LineOperationsDoNothingLinkedOrNot) {
    Pixels buffer(64, kUntouched);
    auto *bytes = reinterpret_cast<unsigned char *>(buffer.data());
    for (bool linked : {false, true}) {
        if (linked) LinkDefault();
        EXPECT_EQ(camera_->CCReadoutLine(ZZCAM2_ASCOM, CCD_IMAGER, 6, 0, 0, bytes), 0);
        EXPECT_EQ(camera_->CCDumpLines(ZZCAM2_ASCOM, CCD_IMAGER, 6, 2u), 0);
    }
    EXPECT_EQ(buffer, Pixels(64, kUntouched));
    EXPECT_TRUE(script_->Accesses().empty());
    EXPECT_EQ(camera_->GetLinked(), 1);
}

}  // namespace
}  // namespace ops
