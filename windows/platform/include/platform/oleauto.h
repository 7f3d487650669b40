// Automation values, from the Windows API.
#pragma once
#include "platform/com.h"

#include <oleauto.h>

#include "owners/oleauto.h"
