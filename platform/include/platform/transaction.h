// Registry transactions: keys opened in a transaction (RegCreateKeyTransactedA,
// RegOpenKeyTransactedA) stage their writes, which no other reader sees until
// CommitTransaction applies them all at once. Reads through such a key see
// its transaction's staged writes. A transaction closed (CloseHandle)
// without a commit is rolled back; so is one whose process ends.
#pragma once
#include "platform/sync.h"  // CloseHandle
#include "platform/types.h"

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define ERROR_TRANSACTION_NOT_ACTIVE 6701L

// Every argument but the result is accepted and ignored: transactions here
// have no name, options, isolation settings or time-out. INVALID_HANDLE_VALUE
// when the transaction cannot be made.
PLATFORM_EXTERN_C PLATFORM_API HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES lpTransactionAttributes, GUID *UOW,
                                                      DWORD CreateOptions, DWORD IsolationLevel,
                                                      DWORD IsolationFlags, DWORD Timeout, LPWSTR Description);
// Applies every staged write in one step, or none of them (FALSE, with the
// registry's status for GetLastError). Either way the transaction is over:
// its keys refuse further use with ERROR_TRANSACTION_NOT_ACTIVE.
PLATFORM_EXTERN_C PLATFORM_API BOOL CommitTransaction(HANDLE TransactionHandle);
PLATFORM_EXTERN_C PLATFORM_API BOOL RollbackTransaction(HANDLE TransactionHandle);

// The owners of these resources (UniqueTransaction).
#include "owners/transaction.h"
