// System error texts and code-page conversion. The ANSI code page (CP_ACP)
// of this platform is UTF-8.
#pragma once

#include <cstdarg>

#include "platform/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

// With FORMAT_MESSAGE_FROM_SYSTEM: the system's text for the code, ending in
// CR LF. With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really a LPSTR*
// that receives a buffer to free with LocalFree. Returns the number of
// characters stored (without the terminating zero), or 0 with no text when
// the code has none.
PLATFORM_EXTERN_C PLATFORM_API DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                                                  DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                                                  va_list *Arguments);
PLATFORM_EXTERN_C PLATFORM_API HLOCAL LocalAlloc(UINT uFlags, size_t uBytes);
PLATFORM_EXTERN_C PLATFORM_API HLOCAL LocalFree(HLOCAL hMem);
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define WC_NO_BEST_FIT_CHARS 0x00000400

// cchWideChar / cbMultiByte of -1: the input is zero-terminated and the
// terminator is converted too. An output size of 0 asks for the size needed.
PLATFORM_EXTERN_C PLATFORM_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr,
                                                     int cchWideChar, LPSTR lpMultiByteStr,
                                                     int cbMultiByte, LPCCH lpDefaultChar,
                                                     LPBOOL lpUsedDefaultChar);
PLATFORM_EXTERN_C PLATFORM_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr,
                                                     int cbMultiByte, LPWSTR lpWideCharStr,
                                                     int cchWideChar);

// The owners of these resources (UniqueLocalMemory).
#include "owners/text.h"
