// Shared libraries: loading by bare name, entries by name or by ordinal.
//
// LoadLibraryA("Tincture") looks for libTincture.so, then Tincture.so,
// beside the module that calls it, beside the program, then on the ordinary
// library path. A name with a slash is loaded as given. A library's static
// objects are constructed when it is loaded and destroyed when its last
// reference is freed (libraries built here use -fno-gnu-unique so that they
// really unload).
#pragma once

#include "platform/types.h"

typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void (*FARPROC)(void);

#define MAKEINTRESOURCEA(i) ((LPSTR)((uintptr_t)((WORD)(i))))
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

PLATFORM_EXTERN_C PLATFORM_API HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// lpProcName is an entry name, or an ordinal made with MAKEINTRESOURCEA.
PLATFORM_EXTERN_C PLATFORM_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
PLATFORM_EXTERN_C PLATFORM_API BOOL FreeLibrary(HMODULE hLibModule);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is an address
// inside the module wanted.
PLATFORM_EXTERN_C PLATFORM_API BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule);
// The module's full path (a null module: the program).
PLATFORM_EXTERN_C PLATFORM_API DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Declares that `function` is exported at `ordinal` (1..65535). Place it at
// namespace scope in the library that defines the function.
#define PLATFORM_ORDINAL_SYMBOL_PREFIX "platform_ordinal_"
#define EXPORT_ORDINAL(ordinal, function)                                                   \
    PLATFORM_EXTERN_C PLATFORM_API void *const platform_ordinal_##ordinal =                 \
        reinterpret_cast<void *>(&function)

// The owners of these resources (UniqueLibrary).
#include "owners/library.h"
