// The skeletons of the camera operations that take the object's lock: the
// ones that talk to the driver, and the ones that only need the lock.
#pragma once

#include <exception>
#include <optional>

#include "boundary.h"
#include "mutex_lock.h"
#include "vantry/cam_api.h"

// What an operation's early check answers when the operation goes on.
using EarlyAnswer = std::optional<int>;

template <typename Calls>
int CCamAPIDll::ReportingDriverFailure(Calls &&calls) {
    try {
        return calls();
    } catch (const std::exception &failure) {
        return HandleException(failure);
    }
}

template <typename Answer, typename Body>
int CCamAPIDll::DriverOperation(DWORD waitMs, Answer &&answer, Body &&body) {
    return NoThrow(CAM_ERR_NOT_LINKED, [&] {
        CMutexLock lock(GetMutex(), waitMs);
        if (EarlyAnswer early = answer(lock)) return *early;
        if (!Linked()) return CAM_ERR_NOT_LINKED;
        return ReportingDriverFailure(body);
    });
}

template <typename Body>
int CCamAPIDll::DriverOperation(Body &&body) {
    return DriverOperation(INFINITE, [](const CMutexLock &) { return EarlyAnswer(); }, body);
}

template <typename Body>
int CCamAPIDll::LockedOperation(Body &&body) {
    return NoThrow(0, [&] {
        CMutexLock lock(GetMutex());
        return body();
    });
}
