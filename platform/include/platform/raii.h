// All of the platform's owners in one include, for code that has not moved
// to the resource's own header yet. Each resource's header brings its
// owners (owners/<resource>.h): ComPtr and ComInit with com.h, UniqueBstr,
// UniqueSafeArray, UniqueVariant and SafeArrayDataAccess with oleauto.h,
// UniqueRegKey with registry.h, UniqueHandle and ScopedMutexWait with
// sync.h, UniqueLibrary with library.h, UniqueLocalMemory with text.h; the
// owner template is owners/unique_resource.h.
#pragma once

#include "platform/com.h"
#include "platform/library.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
