// Safe arrays over data that belongs to someone else, so that several
// clients can be handed one large image without copying it.
#pragma once

#include <memory>

#include "platform/oleauto.h"

namespace platform {

// An array over `data`, which belongs to `keeper`: a client reads it like
// any other array, and destroying the array lets go of `keeper` instead of
// freeing the data. Copies of it (SafeArrayCopy, VariantCopy) own their
// data as usual. Plain number types only; null when vt is another type, the
// bounds are invalid, or data or keeper is null.
PLATFORM_API SAFEARRAY *SafeArrayCreateOver(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND *rgsabound, void *data,
                                            std::shared_ptr<const void> keeper);

}  // namespace platform
