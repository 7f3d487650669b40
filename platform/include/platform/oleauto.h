// Automation values: system strings, variants, safe arrays, and the argument
// and exception records of IDispatch::Invoke.
#pragma once

#include "platform/com.h"

// A system string: wide characters with their length in bytes kept in the
// four bytes before the first character, and a terminating zero after the
// last. A null BSTR reads as the empty string.
typedef OLECHAR *BSTR;

typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef uint16_t VARTYPE;
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND;

// rgsabound holds one bound per dimension, in the order the dimensions were
// given to SafeArrayCreate (dimension 1 first). In the data, dimension 1
// varies fastest.
typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;
typedef SAFEARRAY *LPSAFEARRAY;

#define FADF_HAVEVARTYPE 0x0080

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
        SAFEARRAY *parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        PVOID byref;
    };
} VARIANT;
typedef VARIANT VARIANTARG;

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// Positional arguments stand in reverse order: rgvarg[0] is the last one.
struct DISPPARAMS {
    VARIANTARG *rgvarg;
    DISPID *rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO *);
    SCODE scode;
};

PLATFORM_EXTERN_C PLATFORM_API BSTR SysAllocString(const OLECHAR *psz);
PLATFORM_EXTERN_C PLATFORM_API BSTR SysAllocStringLen(const OLECHAR *strIn, UINT ui);
PLATFORM_EXTERN_C PLATFORM_API UINT SysStringLen(BSTR pbstr);
PLATFORM_EXTERN_C PLATFORM_API UINT SysStringByteLen(BSTR bstr);
PLATFORM_EXTERN_C PLATFORM_API void SysFreeString(BSTR bstrString);

PLATFORM_EXTERN_C PLATFORM_API void VariantInit(VARIANTARG *pvarg);
// Frees what the variant owns (string, interface reference, array) and
// leaves it VT_EMPTY.
PLATFORM_EXTERN_C PLATFORM_API HRESULT VariantClear(VARIANTARG *pvarg);
// Deep copy: strings and arrays are duplicated, interfaces AddRef'd.
PLATFORM_EXTERN_C PLATFORM_API HRESULT VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc);

// Converts a value to another type the way automation clients do: a number
// of another width, a boolean or numeric text becomes the number (real to
// integer rounds half to even), a number becomes its text. Out of range is
// DISP_E_OVERFLOW; a value with no such meaning (null, an interface, an
// array, text that is not a number) is DISP_E_TYPEMISMATCH. pvargDest may be
// pvarSrc; on failure the destination is left as it was. wFlags is unused.
PLATFORM_EXTERN_C PLATFORM_API HRESULT VariantChangeType(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc,
                                                         USHORT wFlags, VARTYPE vt);

PLATFORM_EXTERN_C PLATFORM_API SAFEARRAY *SafeArrayCreate(VARTYPE vt, UINT cDims,
                                                        SAFEARRAYBOUND *rgsabound);
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY *psa);
PLATFORM_EXTERN_C PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY *psa);
PLATFORM_EXTERN_C PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY *psa);
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *pvt);
// nDim counts from 1.
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY *psa, UINT nDim, LONG *plLbound);
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY *psa, UINT nDim, LONG *plUbound);
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY *psa);
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY *psa);
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **ppvData);
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY *psa);
PLATFORM_EXTERN_C PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY *psa, SAFEARRAY **ppsaOut);

// The owners of these resources (UniqueBstr, UniqueSafeArray, UniqueExcepInfo, UniqueVariant and SafeArrayDataAccess).
#include "owners/oleauto.h"
