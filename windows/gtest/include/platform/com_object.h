// The reference counting, interface query and class factory that the fakes
// build their objects on: our platform's header, which is plain C++ over the
// Win32 names and serves the real Windows API as it is.
#pragma once

#include "../../../../platform/include/platform/com_object.h"
