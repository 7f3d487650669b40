#include "abort_watch.h"

#include <cwchar>

namespace host {

namespace {

// The watch now installed; the platform's watcher is a plain function.
std::atomic<AbortWatch *> active{nullptr};

}  // namespace

AbortWatch::AbortWatch() : thread_(std::this_thread::get_id()) {
    // The watch is readied before the platform can call it.
    previous_ = platform::SetDispatchCallWatcher(nullptr);
    active = this;
    platform::SetDispatchCallWatcher(&AbortWatch::OnCall);
}

AbortWatch::~AbortWatch() {
    platform::SetDispatchCallWatcher(previous_);
    active = nullptr;
}

void AbortWatch::OnCall(const platform::DispatchCall &call) {
    AbortWatch *watch = active.load();
    if (!watch) return;
    if (std::this_thread::get_id() == watch->thread_ && call.member &&
        std::wcscmp(call.member, L"AbortExposure") == 0 && (call.flags & DISPATCH_METHOD) && SUCCEEDED(call.status))
        watch->aborted_ = true;
    if (watch->previous_) watch->previous_(call);
}

}  // namespace host
