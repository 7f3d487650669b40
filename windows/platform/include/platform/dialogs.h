// Message boxes, from the Windows API.
#pragma once
#include "platform/types.h"
