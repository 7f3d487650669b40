// The whole registry as text, for checks that an operation wrote nothing.
#pragma once

#include <string>

namespace fake {

// Every key and value (type and bytes) under HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, one line each, in enumeration order.
std::string RegistrySnapshot();

}  // namespace fake
