// System strings, variants and safe arrays.

#include "platform/oleauto.h"
#include "platform/shared_array.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <vector>

namespace {

// ---------------------------------------------------------------- strings

// The byte length lives in the four bytes before the first character.
constexpr size_t kBstrPrefix = sizeof(uint32_t);

uint32_t *bstr_prefix(BSTR s) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(s) - kBstrPrefix);
}

BSTR duplicate_bstr(BSTR s) {
    return s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
}

// ------------------------------------------------------------ safe arrays

// Every array we create carries its element type in a hidden block just in
// front of the descriptor, where callers never look. The block is 16 bytes
// so that the descriptor keeps malloc's alignment.
struct ArrayPrefix {
    // Set when the data belongs to someone else: the array holds it alive
    // through this and never frees the data itself.
    std::shared_ptr<const void> *keeper;
    uint32_t reserved;
    uint32_t vartype;
};
static_assert(sizeof(ArrayPrefix) == 16);

ArrayPrefix *array_prefix(SAFEARRAY *psa) {
    return reinterpret_cast<ArrayPrefix *>(reinterpret_cast<char *>(psa) - sizeof(ArrayPrefix));
}

// Element size of each type a safe array may hold; 0 for the others.
ULONG element_size(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_R4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
            return 4;
        case VT_R8:
            return 8;
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(IUnknown *);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

// Number of elements over all dimensions, or false when it overflows.
bool element_count(const SAFEARRAY *psa, size_t *count) {
    size_t n = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const size_t dim = psa->rgsabound[d].cElements;
        if (dim != 0 && n > std::numeric_limits<size_t>::max() / dim) return false;
        n *= dim;
    }
    *count = n;
    return true;
}

size_t element_count(const SAFEARRAY *psa) {
    size_t n = 0;
    element_count(psa, &n);
    return n;
}

bool stored_vartype(SAFEARRAY *psa, VARTYPE *vt) {
    if (!(psa->fFeatures & FADF_HAVEVARTYPE)) return false;
    *vt = static_cast<VARTYPE>(array_prefix(psa)->vartype);
    return true;
}

std::atomic_ref<ULONG> lock_count(SAFEARRAY *psa) { return std::atomic_ref<ULONG>(psa->cLocks); }

// Releases what the elements own; the memory itself stays.
void clear_elements(SAFEARRAY *psa, VARTYPE vt) {
    const size_t n = element_count(psa);
    switch (vt) {
        case VT_BSTR: {
            auto *items = static_cast<BSTR *>(psa->pvData);
            for (size_t i = 0; i < n; ++i) {
                SysFreeString(items[i]);
                items[i] = nullptr;
            }
            break;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            auto *items = static_cast<IUnknown **>(psa->pvData);
            for (size_t i = 0; i < n; ++i) {
                if (items[i]) items[i]->Release();
                items[i] = nullptr;
            }
            break;
        }
        case VT_VARIANT: {
            auto *items = static_cast<VARIANT *>(psa->pvData);
            for (size_t i = 0; i < n; ++i) VariantClear(&items[i]);
            break;
        }
        default:
            break;
    }
}

// Fills a fresh (zeroed) array of the same shape with copies of the
// source's elements.
HRESULT copy_elements(SAFEARRAY *from, SAFEARRAY *to, VARTYPE vt) {
    const size_t n = element_count(from);
    switch (vt) {
        case VT_BSTR: {
            auto *src = static_cast<BSTR *>(from->pvData);
            auto *dst = static_cast<BSTR *>(to->pvData);
            for (size_t i = 0; i < n; ++i) {
                if (src[i] && !(dst[i] = duplicate_bstr(src[i]))) return E_OUTOFMEMORY;
            }
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            auto *src = static_cast<IUnknown **>(from->pvData);
            auto *dst = static_cast<IUnknown **>(to->pvData);
            for (size_t i = 0; i < n; ++i) {
                dst[i] = src[i];
                if (dst[i]) dst[i]->AddRef();
            }
            return S_OK;
        }
        case VT_VARIANT: {
            auto *src = static_cast<VARIANT *>(from->pvData);
            auto *dst = static_cast<VARIANT *>(to->pvData);
            for (size_t i = 0; i < n; ++i) {
                const HRESULT hr = VariantCopy(&dst[i], &src[i]);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        }
        default:
            if (n != 0) std::memcpy(to->pvData, from->pvData, n * from->cbElements);
            return S_OK;
    }
}

// ---------------------------------------------------------------- variants

// The value types a variant may hold without owning anything.
bool is_plain_value_type(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case 6:   // currency
        case 7:   // date
        case VT_ERROR:
        case VT_BOOL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case 20:  // 64-bit signed
        case 21:  // 64-bit unsigned
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

bool is_valid_variant_type(VARTYPE vt) {
    if (vt & VT_BYREF) return true;  // points at storage the variant does not own
    if (vt & VT_ARRAY) return element_size(static_cast<VARTYPE>(vt & ~VT_ARRAY)) != 0;
    return is_plain_value_type(vt) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

}  // namespace

// ------------------------------------------------------------------ strings

BSTR SysAllocStringLen(const OLECHAR *strIn, UINT ui) {
    // The byte length must fit the 32-bit prefix.
    if (ui > UINT32_MAX / sizeof(OLECHAR)) return nullptr;
    const size_t bytes = size_t{ui} * sizeof(OLECHAR);
    auto *block = static_cast<char *>(std::malloc(kBstrPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const uint32_t byteLength = static_cast<uint32_t>(bytes);
    std::memcpy(block, &byteLength, sizeof byteLength);
    BSTR s = reinterpret_cast<BSTR>(block + kBstrPrefix);
    if (strIn)
        std::memcpy(s, strIn, bytes);
    else
        std::memset(s, 0, bytes);
    s[ui] = L'\0';
    return s;
}

BSTR SysAllocString(const OLECHAR *psz) {
    if (!psz) return nullptr;
    const size_t length = std::wcslen(psz);
    if (length > UINT_MAX) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(length));
}

UINT SysStringByteLen(BSTR bstr) { return bstr ? *bstr_prefix(bstr) : 0; }

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

void SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(bstr_prefix(bstrString));
}

// ----------------------------------------------------------------- variants

void VariantInit(VARIANTARG *pvarg) {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG *pvarg) {
    if (!pvarg) return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    if (!is_valid_variant_type(vt)) return DISP_E_BADVARTYPE;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            // A locked array stays where it is, and so does the variant.
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvarg->punkVal) {
            pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    const VARTYPE vt = pvargSrc->vt;
    if (!is_valid_variant_type(vt)) return DISP_E_BADVARTYPE;
    const HRESULT cleared = VariantClear(pvargDest);
    if (FAILED(cleared)) return cleared;

    VARIANT copy = *pvargSrc;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            copy.bstrVal = duplicate_bstr(pvargSrc->bstrVal);
            if (pvargSrc->bstrVal && !copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && copy.punkVal) {
            copy.punkVal->AddRef();
        }
    }
    *pvargDest = copy;
    return S_OK;
}

// -------------------------------------------------------------- safe arrays

namespace {

// A descriptor with no data yet, and the size its data takes; null when the
// type or the bounds cannot make an array.
SAFEARRAY *create_descriptor(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND *rgsabound, size_t *dataBytes) {
    const ULONG cbElements = element_size(vt);
    if (cbElements == 0 || cDims == 0 || cDims > USHRT_MAX || !rgsabound) return nullptr;

    size_t count = 1;
    for (UINT d = 0; d < cDims; ++d) {
        const SAFEARRAYBOUND &b = rgsabound[d];
        // The upper bound must still be a LONG.
        if (b.cElements != 0 && LONGLONG{b.lLbound} + b.cElements - 1 > INT32_MAX) return nullptr;
        if (b.cElements != 0 && count > std::numeric_limits<size_t>::max() / b.cElements) return nullptr;
        count *= b.cElements;
    }
    if (count > std::numeric_limits<size_t>::max() / cbElements) return nullptr;
    *dataBytes = count * cbElements;

    const size_t descriptorBytes =
        offsetof(SAFEARRAY, rgsabound) + size_t{cDims} * sizeof(SAFEARRAYBOUND);
    auto *block = static_cast<char *>(std::calloc(1, sizeof(ArrayPrefix) + descriptorBytes));
    if (!block) return nullptr;
    reinterpret_cast<ArrayPrefix *>(block)->vartype = vt;
    auto *psa = reinterpret_cast<SAFEARRAY *>(block + sizeof(ArrayPrefix));
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FADF_HAVEVARTYPE;
    psa->cbElements = cbElements;
    psa->cLocks = 0;
    std::memcpy(psa->rgsabound, rgsabound, size_t{cDims} * sizeof(SAFEARRAYBOUND));
    return psa;
}

}  // namespace

SAFEARRAY *SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND *rgsabound) {
    size_t dataBytes = 0;
    SAFEARRAY *psa = create_descriptor(vt, cDims, rgsabound, &dataBytes);
    if (!psa) return nullptr;
    // An empty array still gets data of its own, so that access to it
    // succeeds with a usable pointer.
    psa->pvData = std::calloc(dataBytes ? dataBytes : 1, 1);
    if (!psa->pvData) {
        std::free(array_prefix(psa));
        return nullptr;
    }
    return psa;
}

namespace platform {

SAFEARRAY *SafeArrayCreateOver(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND *rgsabound, void *data,
                               std::shared_ptr<const void> keeper) {
    // Elements that own something would be released by every array over
    // the same data.
    if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_VARIANT || !data || !keeper)
        return nullptr;
    size_t dataBytes = 0;
    SAFEARRAY *psa = create_descriptor(vt, cDims, rgsabound, &dataBytes);
    if (!psa) return nullptr;
    auto *held = new (std::nothrow) std::shared_ptr<const void>(std::move(keeper));
    if (!held) {
        std::free(array_prefix(psa));
        return nullptr;
    }
    array_prefix(psa)->keeper = held;
    psa->pvData = data;
    return psa;
}

}  // namespace platform

HRESULT SafeArrayDestroy(SAFEARRAY *psa) {
    if (!psa) return S_OK;
    if (lock_count(psa).load() != 0) return DISP_E_ARRAYISLOCKED;
    VARTYPE vt = VT_EMPTY;
    if (!stored_vartype(psa, &vt)) return E_INVALIDARG;  // not one of ours
    ArrayPrefix *prefix = array_prefix(psa);
    if (prefix->keeper) {
        delete prefix->keeper;
    } else {
        clear_elements(psa, vt);
        std::free(psa->pvData);
    }
    std::free(prefix);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY *psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY *psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    return stored_vartype(psa, pvt) ? S_OK : E_INVALIDARG;
}

HRESULT SafeArrayGetLBound(SAFEARRAY *psa, UINT nDim, LONG *plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY *psa, UINT nDim, LONG *plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND &b = psa->rgsabound[nDim - 1];
    *plUbound = static_cast<LONG>(LONGLONG{b.lLbound} + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY *psa) {
    if (!psa) return E_INVALIDARG;
    auto locks = lock_count(psa);
    ULONG current = locks.load();
    do {
        if (current == USHRT_MAX) return E_UNEXPECTED;  // the original's limit
    } while (!locks.compare_exchange_weak(current, current + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY *psa) {
    if (!psa) return E_INVALIDARG;
    auto locks = lock_count(psa);
    ULONG current = locks.load();
    do {
        if (current == 0) return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(current, current - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) {
        *ppvData = nullptr;
        return hr;
    }
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY *psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayCopy(SAFEARRAY *psa, SAFEARRAY **ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    VARTYPE vt = VT_EMPTY;
    if (!stored_vartype(psa, &vt)) return E_INVALIDARG;
    size_t count = 0;
    if (!element_count(psa, &count)) return E_INVALIDARG;

    std::vector<SAFEARRAYBOUND> bounds(psa->rgsabound, psa->rgsabound + psa->cDims);
    SAFEARRAY *copy = SafeArrayCreate(vt, psa->cDims, bounds.data());
    if (!copy) return E_OUTOFMEMORY;
    const HRESULT hr = copy_elements(psa, copy, vt);
    if (FAILED(hr)) {
        SafeArrayDestroy(copy);
        return hr;
    }
    *ppsaOut = copy;
    return S_OK;
}
