// Values a driver answers in another type than the member's own: converted
// as automation clients convert them, or, when that cannot be done, a
// driver failure like any other.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "system_text.h"
#include "variants.h"

namespace ops {
namespace {

using ops::PrintTo;
using testsupport::doubleArg;
using testsupport::longArg;
using testsupport::textArg;




// What the camera object makes of the value, read back through the host's
// calls after the link.
int ChipWidth(CCamAPIDll &camera) {
    // The -1 sentinels stay if ChipSize writes nothing. Only the width is returned.
    int width = -1, height = -1;
    ChipSize(camera, 1, 1, width, height);
    return width;
}

int ChipHeight(CCamAPIDll &camera) {
    int width = -1, height = -1;
    ChipSize(camera, 1, 1, width, height);
    return height;
}

double CcdTemperature(CCamAPIDll &camera) {
    Temperatures t;
    // These helpers expect Query to succeed, so a conversion that fails shows up as a test failure
    // here, not only as a wrong value.
    EXPECT_EQ(Query(camera, t), 0);
    return t.ccd;
}

int CoolerOn(CCamAPIDll &camera) {
    Temperatures t;
    EXPECT_EQ(Query(camera, t), 0);
    return t.coolerOn;
}

// Each case names the member whose read is replaced, a factory for the variant the driver answers
// with, and a reader that gets the converted value back through the host's calls.
struct ValueCase {
    const char *name;
    const wchar_t *member;
    std::function<VARIANT()> value;
    std::function<double(CCamAPIDll &)> seen;
    double expected;
};

// A real 1391 and the text "1391" both end up as width 1388, so the text becomes the same number
// first. Heights are taken as converted: 1038.5 becomes 1038 and 1039.5 becomes 1040, with halves
// going to the even neighbour as automation conversion does.
const ValueCase kConverted[] = {
    {"WidthAsReal", L"CameraXSize", [] { return doubleArg(1391.0); }, ChipWidth, 1388},
    {"WidthAsText", L"CameraXSize", [] { return textArg(L"1391"); }, ChipWidth, 1388},
    {"HeightHalfRoundsToEvenDown", L"CameraYSize", [] { return doubleArg(1038.5); }, ChipHeight, 1038},
    {"HeightHalfRoundsToEvenUp", L"CameraYSize", [] { return doubleArg(1039.5); }, ChipHeight, 1040},
    {"MaxBinAsLong", L"MaxBinX", [] { return longArg(3); }, [](CCamAPIDll &c) { return double(NumBins(c)); }, 3},
    {"TemperatureAsLong", L"CCDTemperature", [] { return longArg(-10); }, CcdTemperature, -10.0},
    {"TemperatureAsText", L"CCDTemperature", [] { return textArg(L"-12.25"); }, CcdTemperature, -12.25},
    {"CoolerStateAsLong", L"CoolerOn", [] { return longArg(1); }, CoolerOn, 1},
};

class ConvertedValueTest : public CameraTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ConvertedValueTest, IsUsedAsTheMembersOwnType) {
    const ValueCase &c = GetParam();
    // The factory is copied into the producer, and every read of the member gets a fresh variant
    // from it.
    script_->SetProducer(c.member, [make = c.value](VARIANT &v) { v = make(); });
    ASSERT_EQ(Link(*camera_), 0);
    EXPECT_EQ(c.seen(*camera_), c.expected);
    EXPECT_TRUE(Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, ConvertedValueTest, ::testing::ValuesIn(kConverted),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedCase {
    const char *name;
    const wchar_t *member;
    std::function<VARIANT()> value;
    HRESULT status;  // shown with the system's text for it
};

// None of these values can become the member's type: 1e10 is beyond a 32-bit integer, "wide" is no
// number, 40000 is beyond a short's 32767, and a null has no boolean value.
const RefusedCase kRefused[] = {
    {"WidthBeyondAnInteger", L"CameraXSize", [] { return doubleArg(1e10); }, DISP_E_OVERFLOW},
    {"WidthInWords", L"CameraXSize", [] { return textArg(L"wide"); }, DISP_E_TYPEMISMATCH},
    {"MaxBinBeyondAShort", L"MaxBinY", [] { return longArg(40000); }, DISP_E_OVERFLOW},
    {"CapabilityAsNull",
     L"HasShutter",
     [] {
         VARIANT v;
         // VariantInit leaves the variant empty; it is then marked VT_NULL, which carries no
         // payload to free.
         VariantInit(&v);
         v.vt = VT_NULL;
         return v;
     },
     DISP_E_TYPEMISMATCH},
};

class RefusedValueTest : public CameraTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedValueTest, FailsTheLinkWithThePlatformsText) {
    const RefusedCase &c = GetParam();
    script_->SetProducer(c.member, [make = c.value](VARIANT &v) { v = make(); });
    // A conversion failure during the link behaves like any driver failure: CAM_ERR_NOT_LINKED,
    // one box with the system's text for the status, and no link or driver instance left.
    EXPECT_EQ(Link(*camera_), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(Boxes(), std::vector<fake::Box>{ErrorBox(fake::SystemText(c.status))});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedValueTest, ::testing::ValuesIn(kRefused),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ops
