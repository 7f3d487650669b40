// Owners of the platform's oleauto resources: UniqueBstr, UniqueSafeArray, UniqueExcepInfo, UniqueVariant and SafeArrayDataAccess. They use only
// the platform's own names, so they serve over our platform layer and over
// the real Windows API alike: "platform/oleauto.h" is whichever of the two the
// build puts on the include path.
#pragma once
#include "platform/oleauto.h"
#include "owners/unique_resource.h"

namespace platform {

// Owns a system string.
class UniqueBstr : public UniqueResource<NullHandleTraits<BSTR, SysFreeString>> {
public:
    using UniqueResource::UniqueResource;
    // A fresh copy of the text.
    explicit UniqueBstr(const wchar_t *text) : UniqueResource(SysAllocString(text)) {}
};

using UniqueSafeArray = UniqueResource<NullHandleTraits<SAFEARRAY *, SafeArrayDestroy>>;

// Owns the strings an exception record holds: freed when it is cleared or
// destroyed. Pass get() to IDispatch::Invoke.
class UniqueExcepInfo {
public:
    UniqueExcepInfo() = default;
    UniqueExcepInfo(const UniqueExcepInfo &) = delete;
    UniqueExcepInfo &operator=(const UniqueExcepInfo &) = delete;
    ~UniqueExcepInfo() { clear(); }

    EXCEPINFO *get() { return &record_; }
    const EXCEPINFO *operator->() const { return &record_; }
    // Frees the strings a previous call left and zeroes the record.
    // A record without strings, as after every successful call, is only
    // zeroed: no call into the system per string.
    void clear() {
        if (record_.bstrSource || record_.bstrDescription || record_.bstrHelpFile) {
            SysFreeString(record_.bstrSource);
            SysFreeString(record_.bstrDescription);
            SysFreeString(record_.bstrHelpFile);
        }
        record_ = EXCEPINFO{};
    }
    // The record, cleared for the next call.
    EXCEPINFO &cleared() {
        clear();
        return record_;
    }

private:
    EXCEPINFO record_{};
};

// Owns a variant's contents (a value, not a handle: cleared, not closed).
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

}  // namespace platform
