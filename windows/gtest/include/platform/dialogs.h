// Message boxes for the tests' Windows build: the seam's (the real
// MessageBoxA), and the dialog handler that answers them in place of the
// system's, as our platform's does on Linux. Only message boxes reach it:
// the plug-in shows no other dialog on Windows.
#pragma once

#include_next "platform/dialogs.h"

#include "platform/dialog_handler.h"
