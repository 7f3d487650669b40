#include "cache_size.h"

#if defined(_WIN32)
#include <memory>

#include "platform/types.h"
#else
#include <unistd.h>
#endif

#if defined(_WIN32)

size_t CoreCacheBytes() {
    DWORD bytes = 0;
    GetLogicalProcessorInformation(nullptr, &bytes);
    if (bytes == 0) return 0;
    const size_t count = bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
    std::unique_ptr<SYSTEM_LOGICAL_PROCESSOR_INFORMATION[]> entries(new SYSTEM_LOGICAL_PROCESSOR_INFORMATION[count]);
    if (!GetLogicalProcessorInformation(entries.get(), &bytes)) return 0;
    for (size_t i = 0; i < bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i) {
        const auto &entry = entries[i];
        if (entry.Relationship == RelationCache && entry.Cache.Level == 2) return entry.Cache.Size;
    }
    return 0;
}

#else

size_t CoreCacheBytes() {
    const long l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return l2 > 0 ? static_cast<size_t>(l2) : 0;
}

#endif
