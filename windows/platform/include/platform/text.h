// System error texts and code-page conversion, from the Windows API.
#pragma once
#include "platform/types.h"

#include "owners/text.h"
