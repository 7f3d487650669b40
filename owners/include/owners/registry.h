// Owners of the platform's registry resources: UniqueRegKey. They use only
// the platform's own names, so they serve over our platform layer and over
// the real Windows API alike: "platform/registry.h" is whichever of the two the
// build puts on the include path.
#pragma once
#include "platform/registry.h"
#include "owners/unique_resource.h"

namespace platform {

using UniqueRegKey = UniqueResource<NullHandleTraits<HKEY, RegCloseKey>>;

}  // namespace platform
