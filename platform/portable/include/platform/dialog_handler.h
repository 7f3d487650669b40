// The dialog handler: a process's own answers to its dialogs, in place of
// the system's (tests record and answer from a script; the host program asks
// on its terminal). Declared once for our platform, whose dialogs.h brings
// it, and for the tests' Windows build, which answers the program's
// message boxes through it (windows/gtest/support/dialog_hook.cpp).
#pragma once

#include "platform/types.h"

typedef struct PLATFORM_DIALOG_HANDLER {
    void *context;
    int (*messageBox)(void *context, LPCSTR text, LPCSTR caption, UINT type);
    int (*chooseFromList)(void *context, LPCSTR title, const LPCSTR *items, int count, int preselected);
    BOOL (*promptText)(void *context, LPCSTR title, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer,
                       DWORD size);
} PLATFORM_DIALOG_HANDLER;

// Installs a process-wide handler (copied), or restores the built-in
// dialogs when handler is null; a null member falls back to the built-in
// dialog. Built in, on our platform: the terminal when standard input is
// one, else standard error and the default answer; in the tests' Windows
// build: standard error and the box's first button, as nobody is there to
// click.
PLATFORM_EXTERN_C PLATFORM_API void PlatformSetDialogHandler(const PLATFORM_DIALOG_HANDLER *handler);
