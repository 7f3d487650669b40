// Mutexes and waits, from the Windows API.
#pragma once
#include "platform/types.h"

#include "owners/sync.h"
