// Owners of the platform's library resources: UniqueLibrary. They use only
// the platform's own names, so they serve over our platform layer and over
// the real Windows API alike: "platform/library.h" is whichever of the two the
// build puts on the include path.
#pragma once
#include "platform/library.h"
#include "owners/unique_resource.h"

namespace platform {

using UniqueLibrary = UniqueResource<NullHandleTraits<HMODULE, FreeLibrary>>;

}  // namespace platform
