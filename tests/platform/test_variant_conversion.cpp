// A value of one automation type as another: widths, rounding, text,
// overflow and what cannot be converted.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/oleauto.h"
#include "platform/raii.h"
#include "variants.h"

namespace {

using platform::UniqueVariant;
using namespace testsupport;






// The value of a converted variant as text, whatever its type.
std::string ValueOf(const VARIANT &v) {
    switch (v.vt) {
        case VT_I2: return std::to_string(v.iVal);
        case VT_I4: return std::to_string(v.lVal);
        case VT_UI1: return std::to_string(v.bVal);
        case VT_UI4: return std::to_string(v.ulVal);
        case VT_BOOL: return std::to_string(v.boolVal);
        case VT_R4: return std::to_string(v.fltVal);
        case VT_R8: return std::to_string(v.dblVal);
        case VT_BSTR: {
            std::string text;
            for (UINT i = 0; i < SysStringLen(v.bstrVal); ++i) text += static_cast<char>(v.bstrVal[i]);
            return "'" + text + "'";
        }
        default: return "vt " + std::to_string(v.vt);
    }
}

struct ConversionCase {
    const char *name;
    std::function<VARIANT()> make;  // a fresh source; strings are owned by the case's run
    VARTYPE to;
    HRESULT status;
    std::string value;  // after a success
};

void PrintTo(const ConversionCase &c, std::ostream *out) { *out << c.name; }


class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesThePlatformsValueOrStatus) {
    const ConversionCase &c = GetParam();
    UniqueVariant source;
    *source.get() = c.make();
    UniqueVariant result;
    EXPECT_EQ(VariantChangeType(result.get(), source.get(), 0, c.to), c.status);
    if (c.status == S_OK) {
        EXPECT_EQ(result->vt, c.to);
        EXPECT_EQ(ValueOf(*result.get()), c.value);
    } else {
        EXPECT_EQ(result->vt, VT_EMPTY) << "a failed conversion leaves the destination alone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, Conversion,
    testing::Values(
        ConversionCase{"SameTypeIsACopy", [] { return longArg(1391); }, VT_I4, S_OK, "1391"},
        ConversionCase{"RealToIntegerExact", [] { return doubleArg(1391.0); }, VT_I4, S_OK, "1391"},
        ConversionCase{"HalfRoundsToEvenDown", [] { return doubleArg(2.5); }, VT_I4, S_OK, "2"},
        ConversionCase{"HalfRoundsToEvenUp", [] { return doubleArg(3.5); }, VT_I4, S_OK, "4"},
        ConversionCase{"NegativeHalfRoundsToEven", [] { return doubleArg(-2.5); }, VT_I4, S_OK, "-2"},
        ConversionCase{"NonHalfRoundsToNearest", [] { return doubleArg(-1.6); }, VT_I2, S_OK, "-2"},
        ConversionCase{"IntegerToReal", [] { return longArg(-17); }, VT_R8, S_OK, std::to_string(-17.0)},
        ConversionCase{"ShortToLong", [] { return shortArg(-4); }, VT_I4, S_OK, "-4"},
        ConversionCase{"LongToShortInRange", [] { return longArg(32767); }, VT_I2, S_OK, "32767"},
        ConversionCase{"LongToShortOverflows", [] { return longArg(32768); }, VT_I2, DISP_E_OVERFLOW, ""},
        ConversionCase{"NegativeToUnsignedOverflows", [] { return longArg(-1); }, VT_UI4, DISP_E_OVERFLOW, ""},
        ConversionCase{"RealBeyondLongOverflows", [] { return doubleArg(2147483647.5); }, VT_I4, DISP_E_OVERFLOW, ""},
        ConversionCase{"RealJustInsideLong", [] { return doubleArg(-2147483648.4); }, VT_I4, S_OK, "-2147483648"},
        ConversionCase{"NotANumberOverflows", [] { return doubleArg(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, ""},
        ConversionCase{"RealBeyondFloatOverflows", [] { return doubleArg(1e300); }, VT_R4, DISP_E_OVERFLOW, ""},
        ConversionCase{"NumericTextToLong", [] { return textArg(L" 1391 "); }, VT_I4, S_OK, "1391"},
        ConversionCase{"FractionalTextRounds", [] { return textArg(L"-12.5e0"); }, VT_I4, S_OK, "-12"},
        ConversionCase{"TextToReal", [] { return textArg(L"+0.25"); }, VT_R8, S_OK, std::to_string(0.25)},
        ConversionCase{"WordsAreNoNumber", [] { return textArg(L"cold"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"EmptyTextIsNoNumber", [] { return textArg(L""); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"HugeTextOverflows", [] { return textArg(L"1e999"); }, VT_R8, DISP_E_OVERFLOW, ""},
        ConversionCase{"TextTrueIsBoolean", [] { return textArg(L"True"); }, VT_BOOL, S_OK, "-1"},
        ConversionCase{"NumericTextIsBoolean", [] { return textArg(L"0"); }, VT_BOOL, S_OK, "0"},
        ConversionCase{"NonZeroIsTrue", [] { return doubleArg(0.5); }, VT_BOOL, S_OK, "-1"},
        ConversionCase{"TrueIsMinusOne", [] { return boolArg(true); }, VT_I4, S_OK, "-1"},
        ConversionCase{"BooleanAsText", [] { return boolArg(false); }, VT_BSTR, S_OK, "'False'"},
        ConversionCase{"RealAsText", [] { return doubleArg(0.1); }, VT_BSTR, S_OK, "'0.1'"},
        ConversionCase{"EmptyIsZero", [] { return typedArg(VT_EMPTY); }, VT_R8, S_OK, std::to_string(0.0)},
        ConversionCase{"NullIsNoValue", [] { return typedArg(VT_NULL); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"NoInterfaceIsANumber", [] { return typedArg(VT_DISPATCH); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"ErrorIsNoNumber", [] { return typedArg(VT_ERROR); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"ArrayIsNoNumber",
                       [] {
                           SAFEARRAYBOUND bound{2, 0};
                           VARIANT v = typedArg(VT_ARRAY | VT_I4);
                           v.parray = SafeArrayCreate(VT_I4, 1, &bound);
                           return v;
                       },
                       VT_I4, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"UnknownTypeIsBad", [] { return typedArg(999); }, VT_I4, DISP_E_BADVARTYPE, ""}),
    [](const testing::TestParamInfo<ConversionCase> &info) { return std::string(info.param.name); });

TEST(ConversionInPlace, ReplacesAStringSourceWithoutLeakingIt) {
    UniqueVariant value;
    *value.get() = textArg(L"20.75");
    ASSERT_EQ(VariantChangeType(value.get(), value.get(), 0, VT_R8), S_OK);
    EXPECT_EQ(value->vt, VT_R8);
    EXPECT_DOUBLE_EQ(value->dblVal, 20.75);
}

TEST(ConversionInPlace, FollowsAReference) {
    LONG stored = 1039;
    VARIANT reference = typedArg(VT_I4 | VT_BYREF);
    reference.byref = &stored;
    UniqueVariant result;
    ASSERT_EQ(VariantChangeType(result.get(), &reference, 0, VT_R8), S_OK);
    EXPECT_DOUBLE_EQ(result->dblVal, 1039.0);
}

}  // namespace
