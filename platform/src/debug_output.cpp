#include "platform/debug_output.h"

#include <atomic>

namespace {
std::atomic<PLATFORM_DEBUG_LISTENER> g_listener{nullptr};
}  // namespace

void OutputDebugStringA(LPCSTR lpOutputString) {
    const PLATFORM_DEBUG_LISTENER listener = g_listener.load();
    if (listener && lpOutputString) listener(lpOutputString);
}

void PlatformSetDebugListener(PLATFORM_DEBUG_LISTENER listener) { g_listener.store(listener); }
