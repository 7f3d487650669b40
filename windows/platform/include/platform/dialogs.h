// Message boxes, from the Windows API; and the platform's own list-choice
// and text prompts, which Windows has no single call for: a module that asks
// them (a driver's setup dialog) links their Windows versions
// (windows/simulator/src/prompts.cpp).
#pragma once
#include "platform/types.h"

// Offers count items; returns the chosen index, or -1 when cancelled.
PLATFORM_EXTERN_C int PlatformChooseFromList(LPCSTR title, const LPCSTR *items, int count, int preselected);

// Asks for one line of text, offering defaultText. Returns TRUE and the
// answer in buffer, or FALSE when cancelled.
PLATFORM_EXTERN_C BOOL PlatformPromptText(LPCSTR title, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer,
                                          DWORD size);
