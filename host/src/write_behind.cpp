#include "write_behind.h"

#include <pthread.h>
#include <signal.h>

#include <cassert>
#include <utility>

namespace host {

WriteBehind::~WriteBehind() {
    if (thread_.joinable()) thread_.join();
}

void WriteBehind::start(std::function<void()> write) {
    assert(!busy());
    failure_ = nullptr;
    // A new thread inherits the signal mask of the one that makes it:
    // blocked from its first instruction, restored here at once.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    try {
        thread_ = std::thread([this, write = std::move(write)] {
            try {
                write();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void WriteBehind::wait() {
    if (!thread_.joinable()) return;
    thread_.join();
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

}  // namespace host
