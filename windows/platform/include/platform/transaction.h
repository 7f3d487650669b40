// Registry transactions (the kernel transaction manager), from the Windows API.
#pragma once
#include "platform/sync.h"

#include <ktmw32.h>

#include "owners/transaction.h"
