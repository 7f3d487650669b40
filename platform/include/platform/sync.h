// Mutexes with timed waits, as the original platform's: recursive, owned by
// the thread that acquired them, released once per acquisition.
#pragma once

#include "platform/registry.h"  // LPSECURITY_ATTRIBUTES
#include "platform/types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Named mutexes are process-local here; a null name makes a private one.
PLATFORM_EXTERN_C PLATFORM_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes,
                                                 BOOL bInitialOwner, LPCSTR lpName);
PLATFORM_EXTERN_C PLATFORM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// FALSE (ERROR_NOT_OWNER) when the calling thread does not hold the mutex.
PLATFORM_EXTERN_C PLATFORM_API BOOL ReleaseMutex(HANDLE hMutex);
PLATFORM_EXTERN_C PLATFORM_API BOOL CloseHandle(HANDLE hObject);
PLATFORM_EXTERN_C PLATFORM_API void Sleep(DWORD dwMilliseconds);
PLATFORM_EXTERN_C PLATFORM_API DWORD GetLastError(void);
PLATFORM_EXTERN_C PLATFORM_API void SetLastError(DWORD dwErrCode);
PLATFORM_EXTERN_C PLATFORM_API DWORD GetTickCount(void);

// The owners of these resources (UniqueHandle and ScopedMutexWait).
#include "owners/sync.h"
