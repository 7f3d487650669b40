// The registry, from the Windows API.
#pragma once
#include "platform/types.h"

#include "owners/registry.h"
