// The registry: a tree of keys holding named, typed values, kept durably per
// user in an SQLite database file. Key and value names are case-insensitive
// and keep the case they were created with. Each call is all-or-nothing,
// several processes may use the store at once, and the file alone holds
// everything once a call has returned (it can be copied as it is). A file
// this process may not write can still be read.
//
// The store lives in $PLATFORM_REGISTRY when that is set (tests and CI set
// it), otherwise in $XDG_CONFIG_HOME/vantry/registry.sqlite3 (default
// ~/.config/vantry/registry.sqlite3).
//
// HKEY_CLASSES_ROOT is a view of HKEY_CURRENT_USER\Software\Classes over
// HKEY_LOCAL_MACHINE\Software\Classes: a key found in the per-user classes
// wins; keys created through it go to the machine classes unless the key
// already exists for the user.
#pragma once

#include "platform/types.h"

typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

// Creates every missing key along a backslash-separated path.
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved,
                                                     LPSTR lpClass, DWORD dwOptions,
                                                     REGSAM samDesired,
                                                     const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                                     PHKEY phkResult, LPDWORD lpdwDisposition);
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions,
                                                   REGSAM samDesired, PHKEY phkResult);
// A null or empty name is the key's default value. Data comes back exactly
// as stored (a REG_SZ written without its terminating zero has none). With
// lpData null only the size is reported; a buffer too small gives
// ERROR_MORE_DATA with the size needed in *lpcbData.
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName,
                                                      LPDWORD lpReserved, LPDWORD lpType,
                                                      LPBYTE lpData, LPDWORD lpcbData);
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved,
                                                    DWORD dwType, const BYTE *lpData, DWORD cbData);
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName,
                                                   LPDWORD lpcchName, LPDWORD lpReserved,
                                                   LPSTR lpClass, LPDWORD lpcchClass,
                                                   PFILETIME lpftLastWriteTime);
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                                   LPDWORD lpcchValueName, LPDWORD lpReserved,
                                                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes a key that has no subkeys (as the original does).
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegCloseKey(HKEY hKey);

// The key in a transaction made by CreateTransaction (see
// platform/transaction.h): a key created in it exists for others only once
// the transaction commits. Such a key sets and queries values; other calls
// through it fail with ERROR_NOT_SUPPORTED. Keys under HKEY_CLASSES_ROOT
// cannot be opened in a transaction.
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegCreateKeyTransactedA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved,
                                                             LPSTR lpClass, DWORD dwOptions,
                                                             REGSAM samDesired,
                                                             const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                                             PHKEY phkResult, LPDWORD lpdwDisposition,
                                                             HANDLE hTransaction, PVOID pExtendedParemeter);
PLATFORM_EXTERN_C PLATFORM_API LSTATUS RegOpenKeyTransactedA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions,
                                                           REGSAM samDesired, PHKEY phkResult,
                                                           HANDLE hTransaction, PVOID pExtendedParemeter);

// Describes the last problem this process met with the file that holds the
// registry: which file, what is wrong with it (damaged, not a registry,
// cannot be opened, read-only) and what the user can do about it. Calls that
// meet such a problem fail with ERROR_REGISTRY_IO_FAILED, or with
// ERROR_ACCESS_DENIED for a change to a registry that can only be read.
// Copies as much of the text as fits, always terminated, and returns its
// full length without the terminator: 0 when there has been no problem
// since the store was last opened successfully.
PLATFORM_EXTERN_C PLATFORM_API DWORD PlatformDescribeRegistryProblem(LPSTR lpBuffer, DWORD cchBuffer);

// The owners of these resources (UniqueRegKey).
#include "owners/registry.h"
