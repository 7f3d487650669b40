#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace host {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile std::sig_atomic_t g_count = 0;
volatile std::sig_atomic_t g_first = 0;
struct sigaction g_previous[kSignalCount] {};
int g_depth = 0;   // scopes alive; only the main thread makes them
// The self-pipe: the handler writes a byte, WaitForInterrupt waits on the
// reading end. Made once and kept for the life of the process.
int g_wake[2] = {-1, -1};

void MakeWakePipe() {
    if (g_wake[0] >= 0) return;
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

void DrainWakePipe() {
    char bytes[16];
    while (read(g_wake[0], bytes, sizeof bytes) > 0) {
    }
}

void OnSignal(int number) {
    if (g_count == 0) g_first = number;
    if (g_count < 2) g_count = g_count + 1;
    // From the second signal on, the program is no longer asked but ended.
    if (g_count >= 2)
        for (int handled : kSignals) std::signal(handled, SIG_DFL);
    // Woken after the count is up, so that a wait on another thread finds
    // the signal counted when it wakes.
    const int savedErrno = errno;
    if (g_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(g_wake[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

InterruptScope::InterruptScope() {
    if (g_depth++ > 0) return;
    MakeWakePipe();
    if (g_wake[0] >= 0) DrainWakePipe();
    g_count = 0;
    g_first = 0;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : kSignals) sigaddset(&action.sa_mask, number);
    // No SA_RESTART: a terminal question waiting for input gives up.
    action.sa_flags = 0;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

InterruptScope::~InterruptScope() {
    if (--g_depth > 0) return;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

int InterruptCount() { return g_count; }

bool WaitForInterrupt(std::chrono::steady_clock::duration limit) {
    if (limit <= limit.zero()) return false;
    if (g_depth == 0 || g_wake[0] < 0) {
        std::this_thread::sleep_for(limit);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wake{g_wake[0], POLLIN, 0};
        const int ready = poll(&wake, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            // The count already tells how many signals came: the bytes only woke us.
            DrainWakePipe();
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            std::this_thread::sleep_until(deadline);
            return false;
        }
        // EINTR: the handler ran, and its byte is in the pipe for the next poll.
    }
}

int InterruptExitCode() { return 128 + (g_first != 0 ? static_cast<int>(g_first) : SIGINT); }

}  // namespace host
