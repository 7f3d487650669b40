// Holds a camera object's lock for the length of one operation: waits for
// the mutex without limit or for a given time, remembers whether the wait
// timed out, and releases on every exit.
#pragma once

#include "platform/sync.h"

class CMutexLock {
public:
    CMutexLock(void *&mutex, DWORD waitMs = INFINITE);
    ~CMutexLock();
    CMutexLock(const CMutexLock &) = delete;
    CMutexLock &operator=(const CMutexLock &) = delete;

    bool TimedOut() const { return m_bTimedOut; }

private:
    void *&m_hMutex;
    bool m_bTimedOut = false;
    bool m_bHeld = false;
};

// The wait of the two operations that must answer the host promptly.
constexpr DWORD kShortLockWaitMs = 100;
