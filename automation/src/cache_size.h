// The size of one core's own cache (level 2), as the system reports it.
#pragma once

#include <cstddef>

// 0 when the system does not say.
size_t CoreCacheBytes();
