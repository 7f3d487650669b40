// A watch on the driver calls the creating thread makes, for the watch's
// life: the host learns from the calls the plug-in makes into the driver
// what the plug-in's interface does not tell it. The platform's watcher is
// a plain function, so each kind of watch has one active instance, reached
// through a static pointer; calls of other threads pass it by, and every
// call still goes on to the watcher installed before (the diagnostic log
// sees them all).
//
// Usage: class AbortWatch : public DriverCallWatch<AbortWatch> { ...
//   void seen(const platform::DispatchCall &call); };
// One instance of a kind at a time; watches of different kinds may nest.
#pragma once

#include <atomic>
#include <thread>

#include "platform/dispatch_object.h"

namespace host {

template <typename Watch>
class DriverCallWatch {
public:
    DriverCallWatch(const DriverCallWatch &) = delete;
    DriverCallWatch &operator=(const DriverCallWatch &) = delete;

protected:
    DriverCallWatch() : thread_(std::this_thread::get_id()) {
        // The watch is readied before the platform can call it.
        previous_ = platform::SetDispatchCallWatcher(nullptr);
        active_ = static_cast<Watch *>(this);
        platform::SetDispatchCallWatcher(&DriverCallWatch::OnCall);
    }
    ~DriverCallWatch() {
        platform::SetDispatchCallWatcher(previous_);
        active_ = nullptr;
    }

private:
    static void OnCall(const platform::DispatchCall &call) {
        Watch *watch = active_.load();
        if (!watch) return;
        if (std::this_thread::get_id() == watch->thread_) watch->seen(call);
        if (watch->previous_) watch->previous_(call);
    }

    static inline std::atomic<Watch *> active_{nullptr};
    std::thread::id thread_;
    platform::DispatchCallWatcher previous_ = nullptr;
};

}  // namespace host
