// Tells whether ending an exposure aborted it. The plug-in's CCEndExposure
// only says that the end was accepted: a camera that can stop reads out
// what it has and delivers it, one that can only abort delivers nothing.
// The host tells them apart by the call the plug-in makes into the driver
// meanwhile. A driver's AbortExposure returns once the camera has left the
// exposure, so an accepted abort means that no image will come and there
// is nothing to wait for.
#pragma once

#include <atomic>

#include "driver_call_watch.h"

namespace host {

// Watches the driver calls made on the creating thread for its life. One
// at a time.
class AbortWatch : public DriverCallWatch<AbortWatch> {
public:
    // A driver's AbortExposure was called and succeeded.
    bool aborted() const { return aborted_; }

private:
    friend class DriverCallWatch<AbortWatch>;
    void seen(const platform::DispatchCall &call);

    std::atomic<bool> aborted_{false};
};

}  // namespace host
