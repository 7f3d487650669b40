// Nothing thrown inside the plug-in may reach the host: every export and
// virtual operation runs its body through one of these.
#pragma once

#include <exception>

template <typename Result, typename Body>
Result NoThrow(Result onFailure, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

template <typename Body>
void NoThrowVoid(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
    }
}
