// The reference counting and interface query that every hand-written
// component object repeats, written once.
//
//     class Thing final : public platform::ComObject<ITestThing, IID_ITestThing> { ... };
//
// answers IUnknown and the listed interface identifiers with the object
// itself (as Interface), counts references atomically, and deletes the
// object when the last one goes. An object that lives elsewhere (static, on
// a test's stack) overrides lastReleased() to do nothing.
#pragma once

#include <atomic>
#include <utility>

#include "platform/com.h"

namespace platform {

template <typename Interface, const IID &... Answered>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || ((riid == Answered) || ...)) {
            *ppv = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) lastReleased();
        return left;
    }
    // How many references are held now.
    ULONG references() const { return refs_; }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    virtual void lastReleased() { delete this; }

private:
    std::atomic<ULONG> refs_{1};
};

// The usual way to make an object: `new T()`.
template <typename T>
struct NewObject {
    T *operator()() const { return new T(); }
};

// A class factory whose objects come from `create`, a callable that returns
// a new object holding one reference (or throws). T is the object's class.
template <typename T, typename Create = NewObject<T>>
class ComFactory : public ComObject<IClassFactory, IID_IClassFactory> {
public:
    explicit ComFactory(Create create = Create()) : create_(std::move(create)) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T *object = nullptr;
        try {
            object = create_();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        if (!object) return E_OUTOFMEMORY;
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

protected:
    ~ComFactory() override = default;

private:
    Create create_;
};

}  // namespace platform
