// Everything the platform offers, for the tests' Windows build: the seam's
// headers (the real Windows API) and the dialog handler the tests install.
#pragma once

#include "platform/com.h"
#include "platform/dialogs.h"
#include "platform/library.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/types.h"
