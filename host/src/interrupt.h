// Ctrl-C, and the signals that end a program run from a script or a
// closed terminal (SIGTERM, SIGHUP), all handled alike. The first signal
// asks a running exposure to end early (the image that the camera still
// delivers is saved); the second stops waiting for that image; after that
// any of them ends the program at once, as usual.
#pragma once

#include <chrono>

namespace host {

// Installs the handlers for the life of the object; restores the previous ones.
// Scopes nest: only the outermost installs the handlers and starts the count,
// so that a signal that arrives between the steps of a plan (or while one
// sets up) still counts for the steps that follow.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;
};

// How many of those signals arrived since the outermost scope began (at most 2).
int InterruptCount();

// Sleeps for at most `limit`, waking at once when one of those signals
// arrives (the handler writes to a pipe that this waits on), so that a wait
// need not poll to notice Ctrl-C. Returns whether a signal woke it. Outside
// a scope it only sleeps.
bool WaitForInterrupt(std::chrono::steady_clock::duration limit);

// The exit status a shell reports for a program ended by the first signal
// that arrived: 128 + its number (130 for Ctrl-C, 143 for SIGTERM, 129 for
// SIGHUP).
int InterruptExitCode();

}  // namespace host
