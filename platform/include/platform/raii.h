// All of the platform's owners in one include, for code that has not moved
// to the resource's own header yet. Each owner lives beside its resource:
// ComPtr and ComInit in com.h, UniqueBstr, UniqueSafeArray, UniqueVariant
// and SafeArrayDataAccess in oleauto.h, UniqueRegKey in registry.h,
// UniqueHandle and ScopedMutexWait in sync.h, UniqueLibrary in library.h,
// UniqueLocalMemory in text.h; the owner template in unique_resource.h.
#pragma once

#include "platform/com.h"
#include "platform/library.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
