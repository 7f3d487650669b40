// The platform's component model counts its initialisation per thread, as
// COM does: every thread that calls a driver enters it first. The server's
// request threads belong to the HTTP library, so each one enters on its
// first request and leaves when it ends.
#pragma once

#include "platform/com.h"

namespace alpaca_server {

class ComThread {
public:
    ComThread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComThread() { CoUninitialize(); }
    ComThread(const ComThread &) = delete;
    ComThread &operator=(const ComThread &) = delete;
};

// Enters the calling thread once, for the rest of its life.
inline void enter_com_thread() { thread_local ComThread entered; }

}  // namespace alpaca_server
