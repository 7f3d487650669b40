// Arrays "over" a driver's data on Windows. Windows' arrays own their data
// and free it themselves, so the array gets a copy and the keeper is let go
// at once: the data is free to be written again as soon as this returns.
#include "platform/shared_array.h"

#include <cstring>

namespace platform {

SAFEARRAY *SafeArrayCreateOver(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND *rgsabound, void *data,
                               std::shared_ptr<const void> keeper) {
    // The same refusals as the platform's, so that a driver behaves alike.
    if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_VARIANT || !data || !keeper ||
        !rgsabound || cDims == 0)
        return nullptr;
    // SafeArrayCreate only reads the bounds; its declaration lacks the const.
    SAFEARRAY *array = SafeArrayCreate(vt, cDims, const_cast<SAFEARRAYBOUND *>(rgsabound));
    if (!array) return nullptr;
    size_t elements = 1;
    for (UINT dim = 0; dim < cDims; ++dim) elements *= rgsabound[dim].cElements;
    void *copy = nullptr;
    if (FAILED(SafeArrayAccessData(array, &copy))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    std::memcpy(copy, data, elements * SafeArrayGetElemsize(array));
    SafeArrayUnaccessData(array);
    return array;
}

}  // namespace platform
