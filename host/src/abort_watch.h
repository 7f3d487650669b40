// Tells whether ending an exposure aborted it. The plug-in's CCEndExposure
// only says that the end was accepted: a camera that can stop reads out
// what it has and delivers it, one that can only abort delivers nothing.
// The host tells them apart by the call the plug-in makes into the driver
// meanwhile. A driver's AbortExposure returns once the camera has left the
// exposure, so an accepted abort means that no image will come and there
// is nothing to wait for.
#pragma once

#include <atomic>
#include <thread>

#include "platform/dispatch_object.h"

namespace host {

// Watches the driver calls made on the creating thread for its life (the
// diagnostic log, when written, still sees every call). One at a time.
class AbortWatch {
public:
    AbortWatch();
    ~AbortWatch();
    AbortWatch(const AbortWatch &) = delete;
    AbortWatch &operator=(const AbortWatch &) = delete;

    // A driver's AbortExposure was called and succeeded.
    bool aborted() const { return aborted_; }

private:
    static void OnCall(const platform::DispatchCall &call);

    std::thread::id thread_;
    platform::DispatchCallWatcher previous_ = nullptr;
    std::atomic<bool> aborted_{false};
};

}  // namespace host
