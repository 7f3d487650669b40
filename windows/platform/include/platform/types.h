// The Windows build's seam: the plug-in's sources include "platform/<x>.h"
// for the Win32 names they use; on Windows those headers bring the real
// Windows API instead of our platform layer, and the owners beside it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Registry transactions (RegCreateKeyTransactedA) need Windows Vista or later.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include <windows.h>
// The self-registration statuses (SELFREG_E_CLASS) that in-process servers answer.
#include <olectl.h>

#include <cstddef>
#include <cstdint>

// Exports are named, and numbered, by the module-definition files.
#define PLATFORM_API
#ifdef __cplusplus
#define PLATFORM_EXTERN_C extern "C"
#else
#define PLATFORM_EXTERN_C
#endif
