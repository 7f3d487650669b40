// Conversions between the platform's wide text and UTF-8 (its ANSI code
// page), for C++ code built on the platform. Text that does not convert
// comes back empty.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

PLATFORM_API std::string toUtf8(std::wstring_view text);
PLATFORM_API std::wstring fromUtf8(std::string_view text);

}  // namespace platform
