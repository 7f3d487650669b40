// Modal dialogs: message boxes, a list-choice prompt and a text prompt.
//
// A process may install its own handler (tests record and answer from a
// script; the host program asks on its terminal). Without one, a dialog is
// shown on the controlling terminal when standard input is a terminal;
// otherwise it is written to standard error and answered with its default
// (the first button, the preselected item, the default text).
#pragma once

#include "platform/types.h"

#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_YESNO 0x00000004
#define MB_ICONERROR 0x00000010
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONQUESTION 0x00000020
#define MB_ICONWARNING 0x00000030
#define MB_ICONEXCLAMATION MB_ICONWARNING
#define MB_ICONINFORMATION 0x00000040
#define MB_TYPEMASK 0x0000000F
#define MB_ICONMASK 0x000000F0

#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

PLATFORM_EXTERN_C PLATFORM_API int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Offers count items; returns the chosen index, or -1 when cancelled.
// preselected may be -1 (nothing preselected).
PLATFORM_EXTERN_C PLATFORM_API int PlatformChooseFromList(LPCSTR title, const LPCSTR *items, int count,
                                                        int preselected);

// Asks for one line of text, offering defaultText. Returns TRUE and the
// answer (zero-terminated, cut to size - 1 bytes) in buffer, or FALSE when
// cancelled.
PLATFORM_EXTERN_C PLATFORM_API BOOL PlatformPromptText(LPCSTR title, LPCSTR prompt, LPCSTR defaultText,
                                                     LPSTR buffer, DWORD size);

// The handler a process may install in place of the built-in dialogs.
#include "platform/dialog_handler.h"
