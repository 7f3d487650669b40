/*
 * A mutex-guarded list of identifiers that refuses a second entry with the same text. It stores
 * the caller's pointers, not copies.
 */
#include "automation/device_in_use_list.h"

#include <cstring>

bool CDeviceInUseList::TryAdd(const char *identifier) {
    std::lock_guard lock(m_mutex);
    for (const char *entry : m_entries)
        if (std::strcmp(entry, identifier) == 0) return false;
    m_entries.push_back(identifier);
    return true;
}

void CDeviceInUseList::Remove(const char *identifier) {
    std::lock_guard lock(m_mutex);
    // Removal matches by pointer, not by text, so it needs the same pointer that TryAdd stored.
    m_entries.remove(identifier);
}

bool CDeviceInUseList::Contains(const char *identifier) const {
    std::lock_guard lock(m_mutex);
    for (const char *entry : m_entries)
        if (std::strcmp(entry, identifier) == 0) return true;
    return false;
}
