// Owners of the platform's sync resources: UniqueHandle and ScopedMutexWait. They use only
// the platform's own names, so they serve over our platform layer and over
// the real Windows API alike: "platform/sync.h" is whichever of the two the
// build puts on the include path.
#pragma once
#include "platform/sync.h"
#include "owners/unique_resource.h"

namespace platform {

using UniqueHandle = UniqueResource<NullHandleTraits<HANDLE, CloseHandle>>;

// Holds a mutex handle's lock for a scope (waits without limit).
class ScopedMutexWait {
public:
    explicit ScopedMutexWait(HANDLE h) : h_(h), held_(WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) {}
    ScopedMutexWait(const ScopedMutexWait &) = delete;
    ScopedMutexWait &operator=(const ScopedMutexWait &) = delete;
    ~ScopedMutexWait() {
        if (held_) ReleaseMutex(h_);
    }

private:
    HANDLE h_;
    bool held_;
};

}  // namespace platform
