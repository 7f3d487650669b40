// Conversions between wide text and ANSI text (the ANSI code page is UTF-8
// on this platform). Each result is owned by the receiver.
#pragma once

#include <memory>

#include "platform/oleauto.h"

// Zero-terminated ANSI text on the heap.
std::unique_ptr<char[]> ToAnsi(const wchar_t *wide);

// A system string.
platform::UniqueBstr ToSystemString(const char *ansi);
