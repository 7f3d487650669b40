// Registry transactions (the kernel transaction manager): only the owner of
// a transaction's handle. The calls themselves are looked up at run time
// (windows/src/registry_transactions.cpp), so that nothing imports
// ktmw32.dll, which older Windows does not have.
#pragma once
#include "platform/sync.h"

#include "owners/transaction.h"
