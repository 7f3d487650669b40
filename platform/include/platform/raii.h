// Move-only owners for the platform's resources. Each releases what it holds
// when it goes out of scope, on every path.
#pragma once

#include <utility>

#include "platform/platform.h"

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
    T *release() { return std::exchange(p_, nullptr); }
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

class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR s) : s_(s) {}
    explicit UniqueBstr(const wchar_t *text) : s_(SysAllocString(text)) {}
    UniqueBstr(UniqueBstr &&o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    UniqueBstr &operator=(UniqueBstr &&o) noexcept {
        if (this != &o) reset(std::exchange(o.s_, nullptr));
        return *this;
    }
    UniqueBstr(const UniqueBstr &) = delete;
    UniqueBstr &operator=(const UniqueBstr &) = delete;
    ~UniqueBstr() { SysFreeString(s_); }

    void reset(BSTR s = nullptr) {
        SysFreeString(s_);
        s_ = s;
    }
    BSTR release() { return std::exchange(s_, nullptr); }
    BSTR get() const { return s_; }
    BSTR *put() {
        reset();
        return &s_;
    }

private:
    BSTR s_ = nullptr;
};

class UniqueVariant {
public:
    UniqueVariant() { VariantInit(&v_); }
    UniqueVariant(UniqueVariant &&o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
    UniqueVariant &operator=(UniqueVariant &&o) noexcept {
        if (this != &o) {
            VariantClear(&v_);
            v_ = o.v_;
            VariantInit(&o.v_);
        }
        return *this;
    }
    UniqueVariant(const UniqueVariant &) = delete;
    UniqueVariant &operator=(const UniqueVariant &) = delete;
    ~UniqueVariant() { VariantClear(&v_); }

    VARIANT *get() { return &v_; }
    const VARIANT *get() const { return &v_; }
    VARIANT *operator->() { return &v_; }
    const VARIANT *operator->() const { return &v_; }
    void clear() { VariantClear(&v_); }
    // Hands the contents over to the caller and leaves this empty.
    VARIANT release() {
        VARIANT v = v_;
        VariantInit(&v_);
        return v;
    }

private:
    VARIANT v_;
};

class UniqueSafeArray {
public:
    UniqueSafeArray() = default;
    explicit UniqueSafeArray(SAFEARRAY *a) : a_(a) {}
    UniqueSafeArray(UniqueSafeArray &&o) noexcept : a_(std::exchange(o.a_, nullptr)) {}
    UniqueSafeArray &operator=(UniqueSafeArray &&o) noexcept {
        if (this != &o) reset(std::exchange(o.a_, nullptr));
        return *this;
    }
    UniqueSafeArray(const UniqueSafeArray &) = delete;
    UniqueSafeArray &operator=(const UniqueSafeArray &) = delete;
    ~UniqueSafeArray() { reset(); }

    void reset(SAFEARRAY *a = nullptr) {
        if (a_) SafeArrayDestroy(a_);
        a_ = a;
    }
    SAFEARRAY *release() { return std::exchange(a_, nullptr); }
    SAFEARRAY *get() const { return a_; }

private:
    SAFEARRAY *a_ = nullptr;
};

// Holds SafeArrayAccessData for a scope.
class SafeArrayDataAccess {
public:
    explicit SafeArrayDataAccess(SAFEARRAY *a) : a_(a) {
        if (FAILED(SafeArrayAccessData(a_, &data_))) {
            a_ = nullptr;
            data_ = nullptr;
        }
    }
    SafeArrayDataAccess(const SafeArrayDataAccess &) = delete;
    SafeArrayDataAccess &operator=(const SafeArrayDataAccess &) = delete;
    ~SafeArrayDataAccess() {
        if (a_) SafeArrayUnaccessData(a_);
    }
    explicit operator bool() const { return data_ != nullptr; }
    void *data() const { return data_; }

private:
    SAFEARRAY *a_;
    void *data_ = nullptr;
};

class UniqueRegKey {
public:
    UniqueRegKey() = default;
    explicit UniqueRegKey(HKEY k) : k_(k) {}
    UniqueRegKey(UniqueRegKey &&o) noexcept : k_(std::exchange(o.k_, nullptr)) {}
    UniqueRegKey &operator=(UniqueRegKey &&o) noexcept {
        if (this != &o) reset(std::exchange(o.k_, nullptr));
        return *this;
    }
    UniqueRegKey(const UniqueRegKey &) = delete;
    UniqueRegKey &operator=(const UniqueRegKey &) = delete;
    ~UniqueRegKey() { reset(); }

    void reset(HKEY k = nullptr) {
        if (k_) RegCloseKey(k_);
        k_ = k;
    }
    HKEY get() const { return k_; }
    HKEY *put() {
        reset();
        return &k_;
    }
    explicit operator bool() const { return k_ != nullptr; }

private:
    HKEY k_ = nullptr;
};

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(UniqueHandle &&o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    UniqueHandle &operator=(UniqueHandle &&o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    ~UniqueHandle() { reset(); }

    void reset(HANDLE h = nullptr) {
        if (h_) CloseHandle(h_);
        h_ = h;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

class UniqueLibrary {
public:
    UniqueLibrary() = default;
    explicit UniqueLibrary(HMODULE m) : m_(m) {}
    UniqueLibrary(UniqueLibrary &&o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    UniqueLibrary &operator=(UniqueLibrary &&o) noexcept {
        if (this != &o) reset(std::exchange(o.m_, nullptr));
        return *this;
    }
    UniqueLibrary(const UniqueLibrary &) = delete;
    UniqueLibrary &operator=(const UniqueLibrary &) = delete;
    ~UniqueLibrary() { reset(); }

    void reset(HMODULE m = nullptr) {
        if (m_) FreeLibrary(m_);
        m_ = m;
    }
    HMODULE get() const { return m_; }
    explicit operator bool() const { return m_ != nullptr; }

private:
    HMODULE m_ = nullptr;
};

// Holds a mutex handle's lock for a scope (waits without limit).
class ScopedMutexWait {
public:
    explicit ScopedMutexWait(HANDLE h) : h_(h), held_(WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) {}
    ScopedMutexWait(const ScopedMutexWait &) = delete;
    ScopedMutexWait &operator=(const ScopedMutexWait &) = delete;
    ~ScopedMutexWait() {
        if (held_) ReleaseMutex(h_);
    }

private:
    HANDLE h_;
    bool held_;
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
