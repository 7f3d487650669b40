// Transactions are registry objects closed through the platform's common
// CloseHandle.
#pragma once

#include "platform/types.h"

namespace platform::registry {

// Rolls back and forgets a registry transaction; false when the handle is
// not one.
bool closeTransaction(HANDLE handle);

}  // namespace platform::registry
