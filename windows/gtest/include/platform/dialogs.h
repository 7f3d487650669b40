// Message boxes for the tests' Windows build: the seam's (the real
// MessageBoxA), and a handler that answers them in place of the system's,
// as our platform's dialog handler does on Linux. Only message boxes reach
// it: the plug-in shows no other dialog on Windows.
#pragma once

#include_next "platform/dialogs.h"

typedef struct PLATFORM_DIALOG_HANDLER {
    void *context;
    int (*messageBox)(void *context, LPCSTR text, LPCSTR caption, UINT type);
    int (*chooseFromList)(void *context, LPCSTR title, const LPCSTR *items, int count, int preselected);
    BOOL (*promptText)(void *context, LPCSTR title, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer,
                       DWORD size);
} PLATFORM_DIALOG_HANDLER;

// Installs a process-wide handler (copied) for the program's own message
// boxes, or, when handler is null (or its messageBox is), answers every box
// with its first button and writes it to standard error: a test run has
// nobody to click.
PLATFORM_EXTERN_C void PlatformSetDialogHandler(const PLATFORM_DIALOG_HANDLER *handler);
