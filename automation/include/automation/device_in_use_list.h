// The process-wide list of ProgIDs held by live device clients, which keeps
// two camera slots from driving one driver at the same time. The texts
// belong to the device clients; the list holds their very storage.
//
// Thread safety: every member is serialised by the list's own mutex, since
// the imager and the guider may link and disconnect from different host
// threads at once.
#pragma once

#include <list>
#include <mutex>

class CDeviceInUseList {
public:
    // Appends the text unless an equal one (byte-wise, case-sensitive) is in
    // the list already. False when refused.
    bool TryAdd(const char *identifier);
    // Removes every entry that is this very storage (texts not compared).
    void Remove(const char *identifier);
    bool Contains(const char *identifier) const;

private:
    mutable std::mutex m_mutex;
    std::list<const char *> m_entries;
};

// Created with the library's other process-wide objects.
extern CDeviceInUseList DeviceInUseList;
