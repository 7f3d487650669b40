#include "interrupt.h"

#include <csignal>

namespace host {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile std::sig_atomic_t g_count = 0;
volatile std::sig_atomic_t g_first = 0;
struct sigaction g_previous[kSignalCount] {};
int g_depth = 0;   // scopes alive; only the main thread makes them

void OnSignal(int number) {
    if (g_count == 0) g_first = number;
    if (g_count < 2) g_count = g_count + 1;
    // From the second signal on, the program is no longer asked but ended.
    if (g_count >= 2)
        for (int handled : kSignals) std::signal(handled, SIG_DFL);
}

}  // namespace

InterruptScope::InterruptScope() {
    if (g_depth++ > 0) return;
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

int InterruptExitCode() { return 128 + (g_first != 0 ? static_cast<int>(g_first) : SIGINT); }

}  // namespace host
