#include "Interrupt.h"

#include <csignal>

namespace host {

namespace {

volatile std::sig_atomic_t g_count = 0;
struct sigaction g_previous {};

void OnInterrupt(int) {
    if (g_count < 2) g_count = g_count + 1;
    // From the second press on, the program is no longer asked but ended.
    if (g_count >= 2) std::signal(SIGINT, SIG_DFL);
}

}  // namespace

InterruptScope::InterruptScope() {
    g_count = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a terminal question waiting for input gives up.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &g_previous);
}

InterruptScope::~InterruptScope() { sigaction(SIGINT, &g_previous, nullptr); }

int InterruptCount() { return g_count; }

}  // namespace host
