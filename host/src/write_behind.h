// One write at a time on a thread of its own, so that the camera takes the
// next frame while the last one goes to the disk.
//
// The thread has the interrupt signals (SIGINT, SIGTERM, SIGHUP) blocked:
// they reach the thread that waits for them, and never cut a write or a
// sync short (their handlers do not restart system calls).
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace host {

class WriteBehind {
public:
    WriteBehind() = default;
    // Waits for a write under way: the files it makes are never left half
    // written. What it threw is dropped; wait() first to have it.
    ~WriteBehind();
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // Runs `write` on a new thread. One at a time: a write handed over
    // must be waited for before the next.
    void start(std::function<void()> write);
    // A write was handed over and not yet waited for.
    bool busy() const { return thread_.joinable(); }
    // Waits until the write handed over has ended, and throws what it
    // threw. Nothing to wait for returns at once.
    void wait();

private:
    std::thread thread_;
    std::exception_ptr failure_;   // set by the thread, read after the join
};

}  // namespace host
