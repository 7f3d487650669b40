// Text a library writes for whoever debugs the process, as Windows'
// OutputDebugString: not for the user. A process may install a listener
// (the host program writes it to its diagnostic log); without one the text
// is dropped.
#pragma once

#include "platform/types.h"

typedef void (*PLATFORM_DEBUG_LISTENER)(const char *text);

PLATFORM_EXTERN_C PLATFORM_API void OutputDebugStringA(LPCSTR lpOutputString);
// Replaces the listener; null removes it.
PLATFORM_EXTERN_C PLATFORM_API void PlatformSetDebugListener(PLATFORM_DEBUG_LISTENER listener);
