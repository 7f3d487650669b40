// What the component-model sources share among themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace platform::com {

// Whether the calling thread has called CoInitialize(Ex) more often than
// CoUninitialize.
bool threadInitialised();

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", hex digits in either case.
bool parseGuid(std::string_view text, GUID &guid);
// The same form, upper-case, as the registry's CLSID keys are named.
std::string guidText(const GUID &guid);

// The default value of HKEY_CLASSES_ROOT\<subkey> as text, when it is one.
std::optional<std::string> defaultValueText(const std::string &subkey);

}  // namespace platform::com
