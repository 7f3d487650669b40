// Libraries by name and ordinal, from the Windows API.
#pragma once
#include "platform/types.h"

// The module-definition files give every export its ordinal; the
// declaration stays in the source for the Linux build.
#define EXPORT_ORDINAL(ordinal, function) static_assert(ordinal > 0, #function " needs an ordinal")

#include "owners/library.h"
