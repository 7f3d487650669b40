// Conversions between wide text and ANSI text (the ANSI code page is UTF-8
// on this platform). The receiver owns and frees each result.
#pragma once

#include "platform/oleauto.h"

// Zero-terminated ANSI text on the heap; free it with delete[].
char *ToAnsi(const wchar_t *wide);

// A system string; free it with SysFreeString.
BSTR ToSystemString(const char *ansi);
