// The component model, from the Windows API.
#pragma once
#include "platform/types.h"

#include <objbase.h>
#include <ole2.h>

#include "owners/com.h"
