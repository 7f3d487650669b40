// Owners of the platform's com resources: ComPtr and ComInit. They use only
// the platform's own names, so they serve over our platform layer and over
// the real Windows API alike: "platform/com.h" is whichever of the two the
// build puts on the include path.
#pragma once
#include <utility>

#include "platform/com.h"

namespace platform {

// Owns one reference to an interface.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already owns.
    static ComPtr adopt(T *p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    // Adds a reference of its own.
    static ComPtr share(T *p) {
        if (p) p->AddRef();
        return adopt(p);
    }
    ComPtr(const ComPtr &o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr &operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (T *p = std::exchange(p_, nullptr)) p->Release();
    }
    [[nodiscard]] T *release() { return std::exchange(p_, nullptr); }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held, then exposes the slot.
    T **put() {
        reset();
        return &p_;
    }
    void **put_void() { return reinterpret_cast<void **>(put()); }

private:
    T *p_ = nullptr;
};

// CoInitialize / CoUninitialize for a thread's scope.
class ComInit {
public:
    ComInit() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ComInit(const ComInit &) = delete;
    ComInit &operator=(const ComInit &) = delete;
    ~ComInit() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    HRESULT status() const { return hr_; }

private:
    HRESULT hr_;
};

}  // namespace platform
