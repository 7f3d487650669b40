// All of the owners in one include.
#pragma once
#include "platform/com.h"
#include "platform/library.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
