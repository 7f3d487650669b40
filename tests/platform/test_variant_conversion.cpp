// A value of one automation type as another: widths, rounding, text,
// overflow and what cannot be converted.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/oleauto.h"
#include "platform/raii.h"

namespace {

using platform::UniqueVariant;

VARIANT Long(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT Real(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

VARIANT Short(SHORT value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

VARIANT Bool(VARIANT_BOOL value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value;
    return v;
}

VARIANT Typed(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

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

VARIANT Text(const wchar_t *text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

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
        ConversionCase{"SameTypeIsACopy", [] { return Long(1391); }, VT_I4, S_OK, "1391"},
        ConversionCase{"RealToIntegerExact", [] { return Real(1391.0); }, VT_I4, S_OK, "1391"},
        ConversionCase{"HalfRoundsToEvenDown", [] { return Real(2.5); }, VT_I4, S_OK, "2"},
        ConversionCase{"HalfRoundsToEvenUp", [] { return Real(3.5); }, VT_I4, S_OK, "4"},
        ConversionCase{"NegativeHalfRoundsToEven", [] { return Real(-2.5); }, VT_I4, S_OK, "-2"},
        ConversionCase{"NonHalfRoundsToNearest", [] { return Real(-1.6); }, VT_I2, S_OK, "-2"},
        ConversionCase{"IntegerToReal", [] { return Long(-17); }, VT_R8, S_OK, std::to_string(-17.0)},
        ConversionCase{"ShortToLong", [] { return Short(-4); }, VT_I4, S_OK, "-4"},
        ConversionCase{"LongToShortInRange", [] { return Long(32767); }, VT_I2, S_OK, "32767"},
        ConversionCase{"LongToShortOverflows", [] { return Long(32768); }, VT_I2, DISP_E_OVERFLOW, ""},
        ConversionCase{"NegativeToUnsignedOverflows", [] { return Long(-1); }, VT_UI4, DISP_E_OVERFLOW, ""},
        ConversionCase{"RealBeyondLongOverflows", [] { return Real(2147483647.5); }, VT_I4, DISP_E_OVERFLOW, ""},
        ConversionCase{"RealJustInsideLong", [] { return Real(-2147483648.4); }, VT_I4, S_OK, "-2147483648"},
        ConversionCase{"NotANumberOverflows", [] { return Real(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, ""},
        ConversionCase{"RealBeyondFloatOverflows", [] { return Real(1e300); }, VT_R4, DISP_E_OVERFLOW, ""},
        ConversionCase{"NumericTextToLong", [] { return Text(L" 1391 "); }, VT_I4, S_OK, "1391"},
        ConversionCase{"FractionalTextRounds", [] { return Text(L"-12.5e0"); }, VT_I4, S_OK, "-12"},
        ConversionCase{"TextToReal", [] { return Text(L"+0.25"); }, VT_R8, S_OK, std::to_string(0.25)},
        ConversionCase{"WordsAreNoNumber", [] { return Text(L"cold"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"EmptyTextIsNoNumber", [] { return Text(L""); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"HugeTextOverflows", [] { return Text(L"1e999"); }, VT_R8, DISP_E_OVERFLOW, ""},
        ConversionCase{"TextTrueIsBoolean", [] { return Text(L"True"); }, VT_BOOL, S_OK, "-1"},
        ConversionCase{"NumericTextIsBoolean", [] { return Text(L"0"); }, VT_BOOL, S_OK, "0"},
        ConversionCase{"NonZeroIsTrue", [] { return Real(0.5); }, VT_BOOL, S_OK, "-1"},
        ConversionCase{"TrueIsMinusOne", [] { return Bool(VARIANT_TRUE); }, VT_I4, S_OK, "-1"},
        ConversionCase{"BooleanAsText", [] { return Bool(VARIANT_FALSE); }, VT_BSTR, S_OK, "'False'"},
        ConversionCase{"RealAsText", [] { return Real(0.1); }, VT_BSTR, S_OK, "'0.1'"},
        ConversionCase{"EmptyIsZero", [] { return Typed(VT_EMPTY); }, VT_R8, S_OK, std::to_string(0.0)},
        ConversionCase{"NullIsNoValue", [] { return Typed(VT_NULL); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"NoInterfaceIsANumber", [] { return Typed(VT_DISPATCH); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"ErrorIsNoNumber", [] { return Typed(VT_ERROR); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"ArrayIsNoNumber",
                       [] {
                           SAFEARRAYBOUND bound{2, 0};
                           VARIANT v = Typed(VT_ARRAY | VT_I4);
                           v.parray = SafeArrayCreate(VT_I4, 1, &bound);
                           return v;
                       },
                       VT_I4, DISP_E_TYPEMISMATCH, ""},
        ConversionCase{"UnknownTypeIsBad", [] { return Typed(999); }, VT_I4, DISP_E_BADVARTYPE, ""}),
    [](const testing::TestParamInfo<ConversionCase> &info) { return std::string(info.param.name); });

TEST(ConversionInPlace, ReplacesAStringSourceWithoutLeakingIt) {
    UniqueVariant value;
    *value.get() = Text(L"20.75");
    ASSERT_EQ(VariantChangeType(value.get(), value.get(), 0, VT_R8), S_OK);
    EXPECT_EQ(value->vt, VT_R8);
    EXPECT_DOUBLE_EQ(value->dblVal, 20.75);
}

TEST(ConversionInPlace, FollowsAReference) {
    LONG stored = 1039;
    VARIANT reference = Typed(VT_I4 | VT_BYREF);
    reference.byref = &stored;
    UniqueVariant result;
    ASSERT_EQ(VariantChangeType(result.get(), &reference, 0, VT_R8), S_OK);
    EXPECT_DOUBLE_EQ(result->dblVal, 1039.0);
}

}  // namespace
