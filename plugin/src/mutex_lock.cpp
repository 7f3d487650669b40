#include "mutex_lock.h"

CMutexLock::CMutexLock(void *&mutex, DWORD waitMs) : m_hMutex(mutex) {
    DWORD result = WaitForSingleObject(m_hMutex, waitMs);
    m_bTimedOut = result == WAIT_TIMEOUT;
    m_bHeld = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

CMutexLock::~CMutexLock() {
    // After a timed-out wait this thread does not hold the mutex: nothing to release.
    if (m_bHeld) ReleaseMutex(m_hMutex);
}
