// Everything the platform layer offers.
#pragma once

#include "platform/com.h"
#include "platform/debug_output.h"
#include "platform/dialogs.h"
#include "platform/library.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/types.h"
