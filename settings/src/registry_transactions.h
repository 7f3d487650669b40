// The registry transaction the settings command writes a slot's pair in,
// where the system has them: our platform's own on Linux; on Windows the
// transaction manager's calls, looked up at run time, because older Windows
// has no ktmw32.dll (a DLL importing it would not load there) and Wine
// answers RegCreateKeyTransactedA with ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include "platform/registry.h"
#include "platform/transaction.h"

namespace settings::transactions {

// Creates a transaction and opens (creates when missing) root\path in it.
// ERROR_CALL_NOT_IMPLEMENTED when this system has no registry transactions;
// another status when it has them and they failed.
LSTATUS CreateKey(HKEY root, const char *path, platform::UniqueTransaction &transaction, platform::UniqueRegKey &key);

// Applies the transaction's writes; false when the registry refused them.
bool Commit(HANDLE transaction);

}  // namespace settings::transactions
