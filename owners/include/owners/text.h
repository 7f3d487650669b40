// Owners of the platform's text resources: UniqueLocalMemory. They use only
// the platform's own names, so they serve over our platform layer and over
// the real Windows API alike: "platform/text.h" is whichever of the two the
// build puts on the include path.
#pragma once
#include "platform/text.h"
#include "owners/unique_resource.h"

namespace platform {

// Owns a buffer the platform allocated for the caller (FormatMessageA's).
using UniqueLocalMemory = UniqueResource<NullHandleTraits<HLOCAL, LocalFree>>;

}  // namespace platform
