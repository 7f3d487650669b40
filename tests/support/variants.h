// Arguments for late-bound calls in tests, and values a fake driver answers:
// a VARIANT of each type the camera members take. Plain values, nothing to
// free, except textArg's system string, which its receiver owns.
#pragma once

#include "platform/oleauto.h"

namespace testsupport {

inline VARIANT longArg(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

inline VARIANT shortArg(SHORT value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

inline VARIANT doubleArg(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

inline VARIANT boolArg(bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

inline VARIANT textArg(const wchar_t *text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

// A variant of that type with no value set: for the types that carry none
// (VT_EMPTY, VT_NULL) and for types a value of which must be refused.
inline VARIANT typedArg(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

}  // namespace testsupport
