// Owners of the platform's transaction resources: UniqueTransaction. They use only
// the platform's own names, so they serve over our platform layer and over
// the real Windows API alike: "platform/transaction.h" is whichever of the two the
// build puts on the include path.
#pragma once
#include "platform/transaction.h"
#include "owners/unique_resource.h"

namespace platform {

struct TransactionTraits {
    using Handle = HANDLE;
    static Handle invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Handle handle) noexcept { CloseHandle(handle); }
};
using UniqueTransaction = UniqueResource<TransactionTraits>;

}  // namespace platform
