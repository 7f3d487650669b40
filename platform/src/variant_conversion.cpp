// VariantChangeType: a value of one automation type as another.

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <limits>
#include <string>
#include <utility>

#include "platform/oleauto.h"

namespace {

// The types that have no name in VARENUM but may arrive from a driver.
constexpr VARTYPE kCurrency = 6;  // 64-bit integer scaled by 10000
constexpr VARTYPE kDate = 7;      // days as a double
constexpr VARTYPE kInt64 = 20;
constexpr VARTYPE kUInt64 = 21;

// The source value, read once, before the destination (which may be the
// source itself) is touched.
struct Source {
    enum Kind { Integer, Unsigned, Real, Text } kind = Integer;
    int64_t integer = 0;
    uint64_t unsignedValue = 0;
    double real = 0;
    std::wstring text;
    bool isBool = false;   // as text: "True" / "False"
    bool isEmpty = false;  // as text: ""
};

template <typename T>
const T &At(const VARIANT &v, const T &direct) {
    return (v.vt & VT_BYREF) ? *static_cast<const T *>(v.byref) : direct;
}

HRESULT ReadSource(const VARIANT &v, Source &s) {
    const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    if ((v.vt & VT_BYREF) && !v.byref) return E_INVALIDARG;
    if (v.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    switch (base) {
        case VT_EMPTY: s.isEmpty = true; return (v.vt & VT_BYREF) ? DISP_E_BADVARTYPE : S_OK;
        case VT_I1: s.integer = static_cast<signed char>(At(v, v.cVal)); return S_OK;
        case VT_UI1: s.integer = At(v, v.bVal); return S_OK;
        case VT_I2: s.integer = At(v, v.iVal); return S_OK;
        case VT_UI2: s.integer = At(v, v.uiVal); return S_OK;
        case VT_I4: s.integer = At(v, v.lVal); return S_OK;
        case VT_UI4: s.integer = At(v, v.ulVal); return S_OK;
        case VT_INT: s.integer = At(v, v.intVal); return S_OK;
        case VT_UINT: s.integer = At(v, v.uintVal); return S_OK;
        case kInt64: s.integer = At(v, v.llVal); return S_OK;
        case kUInt64:
            s.kind = Source::Unsigned;
            s.unsignedValue = static_cast<uint64_t>(At(v, v.llVal));
            return S_OK;
        case VT_BOOL:
            s.integer = At(v, v.boolVal);
            s.isBool = true;
            return S_OK;
        case VT_R4: s.kind = Source::Real; s.real = At(v, v.fltVal); return S_OK;
        case VT_R8:
        case kDate: s.kind = Source::Real; s.real = At(v, v.dblVal); return S_OK;
        case kCurrency:
            s.kind = Source::Real;
            s.real = static_cast<double>(At(v, v.llVal)) / 10000.0;
            return S_OK;
        case VT_BSTR: {
            const BSTR text = At(v, v.bstrVal);
            s.kind = Source::Text;
            s.text.assign(text ? text : L"", SysStringLen(text));
            return S_OK;
        }
        case VT_NULL:
        case VT_ERROR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_VARIANT:
            return DISP_E_TYPEMISMATCH;
        default:
            return DISP_E_BADVARTYPE;
    }
}

std::wstring Trimmed(const std::wstring &text) {
    size_t first = 0, last = text.size();
    while (first < last && std::iswspace(static_cast<wint_t>(text[first]))) ++first;
    while (last > first && std::iswspace(static_cast<wint_t>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

bool EqualsIgnoringCase(const std::wstring &text, const wchar_t *word) {
    size_t i = 0;
    for (; word[i]; ++i)
        if (i >= text.size() || std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(word[i]))
            return false;
    return i == text.size();
}

// Decimal text with an optional sign, fraction and exponent; blanks around
// it are allowed. The invariant locale: '.' is the decimal point.
HRESULT ParseNumber(const std::wstring &text, double &out) {
    const std::wstring trimmed = Trimmed(text);
    std::string narrow;
    bool digit = false;
    for (wchar_t c : trimmed) {
        if (c >= L'0' && c <= L'9') digit = true;
        else if (c != L'.' && c != L'+' && c != L'-' && c != L'e' && c != L'E') return DISP_E_TYPEMISMATCH;
        narrow += static_cast<char>(c);
    }
    if (!digit) return DISP_E_TYPEMISMATCH;
    const char *begin = narrow.data();
    const char *end = begin + narrow.size();
    bool negative = false;
    if (*begin == '+' || *begin == '-') negative = *begin++ == '-';
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (stop != end) return DISP_E_TYPEMISMATCH;
    if (error == std::errc::result_out_of_range || !std::isfinite(value)) return DISP_E_OVERFLOW;
    out = negative ? -value : value;
    return S_OK;
}

double RoundHalfToEven(double x) {
    const double below = std::floor(x);
    const double fraction = x - below;  // exact for doubles
    if (fraction > 0.5) return below + 1;
    if (fraction < 0.5) return below;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

template <typename T>
HRESULT ToInteger(const Source &s, T &out) {
    double real = s.real;
    switch (s.kind) {
        case Source::Integer:
            if (!std::in_range<T>(s.integer)) return DISP_E_OVERFLOW;
            out = static_cast<T>(s.integer);
            return S_OK;
        case Source::Unsigned:
            if (!std::in_range<T>(s.unsignedValue)) return DISP_E_OVERFLOW;
            out = static_cast<T>(s.unsignedValue);
            return S_OK;
        case Source::Text:
            if (const HRESULT hr = ParseNumber(s.text, real); FAILED(hr)) return hr;
            break;
        case Source::Real:
            break;
    }
    if (std::isnan(real)) return DISP_E_OVERFLOW;
    const double rounded = RoundHalfToEven(real);
    // 2^digits is one past the largest value; for a signed type its negative
    // is the smallest.
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lowest = std::numeric_limits<T>::is_signed ? -limit : 0.0;
    if (!(rounded >= lowest && rounded < limit)) return DISP_E_OVERFLOW;
    out = static_cast<T>(rounded);
    return S_OK;
}

HRESULT ToReal(const Source &s, double &out) {
    switch (s.kind) {
        case Source::Integer: out = static_cast<double>(s.integer); return S_OK;
        case Source::Unsigned: out = static_cast<double>(s.unsignedValue); return S_OK;
        case Source::Real: out = s.real; return S_OK;
        case Source::Text: return ParseNumber(s.text, out);
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT ToBool(const Source &s, VARIANT_BOOL &out) {
    if (s.kind == Source::Text) {
        const std::wstring word = Trimmed(s.text);
        if (EqualsIgnoringCase(word, L"true")) return out = VARIANT_TRUE, S_OK;
        if (EqualsIgnoringCase(word, L"false")) return out = VARIANT_FALSE, S_OK;
    }
    double real = 0;
    if (const HRESULT hr = ToReal(s, real); FAILED(hr)) return hr;
    out = real != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ToText(const Source &s, BSTR &out) {
    std::wstring text;
    if (s.isEmpty) {
        text.clear();
    } else if (s.isBool) {
        text = s.integer ? L"True" : L"False";
    } else if (s.kind == Source::Text) {
        text = s.text;
    } else if (s.kind == Source::Integer) {
        text = std::to_wstring(s.integer);
    } else if (s.kind == Source::Unsigned) {
        text = std::to_wstring(s.unsignedValue);
    } else {
        // Fifteen significant digits, as the platform shows a double.
        wchar_t buffer[64];
        std::swprintf(buffer, 64, L"%.15G", s.real);
        text = buffer;
    }
    out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return out ? S_OK : E_OUTOFMEMORY;
}

template <typename T, typename Field>
HRESULT Integer(const Source &s, VARIANT &result, Field field) {
    T value{};
    const HRESULT hr = ToInteger(s, value);
    if (SUCCEEDED(hr)) result.*field = value;
    return hr;
}

HRESULT Convert(const Source &s, VARTYPE vt, VARIANT &result) {
    result.vt = vt;
    switch (vt) {
        case VT_I1: return Integer<signed char>(s, result, &VARIANT::cVal);
        case VT_UI1: return Integer<BYTE>(s, result, &VARIANT::bVal);
        case VT_I2: return Integer<SHORT>(s, result, &VARIANT::iVal);
        case VT_UI2: return Integer<USHORT>(s, result, &VARIANT::uiVal);
        case VT_I4: return Integer<LONG>(s, result, &VARIANT::lVal);
        case VT_UI4: return Integer<ULONG>(s, result, &VARIANT::ulVal);
        case VT_INT: return Integer<INT>(s, result, &VARIANT::intVal);
        case VT_UINT: return Integer<UINT>(s, result, &VARIANT::uintVal);
        case kInt64: return Integer<LONGLONG>(s, result, &VARIANT::llVal);
        case VT_R8: return ToReal(s, result.dblVal);
        case VT_R4: {
            double real = 0;
            const HRESULT hr = ToReal(s, real);
            if (FAILED(hr)) return hr;
            if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
            result.fltVal = static_cast<float>(real);
            return S_OK;
        }
        case VT_BOOL: return ToBool(s, result.boolVal);
        case VT_BSTR: return ToText(s, result.bstrVal);
        case VT_NULL:
        case VT_ERROR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_VARIANT:
        case kUInt64:
        case kCurrency:
        case kDate:
            return DISP_E_TYPEMISMATCH;
        default:
            return DISP_E_BADVARTYPE;
    }
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, USHORT, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (pvarSrc->vt == vt) {
        if (pvargDest == pvarSrc) return S_OK;
        return VariantCopy(pvargDest, pvarSrc);
    }
    Source source;
    HRESULT hr = ReadSource(*pvarSrc, source);
    if (FAILED(hr)) return hr;

    VARIANT result;
    VariantInit(&result);
    if (vt == VT_EMPTY) {
        hr = S_OK;
    } else {
        hr = Convert(source, vt, result);
        if (FAILED(hr)) return hr;
    }
    // Only now may the destination, perhaps the source itself, go.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}
