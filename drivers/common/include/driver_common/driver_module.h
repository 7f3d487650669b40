// What a driver library's entry points share: counting what is alive, so
// that the library unloads only when nothing of it is in use, handing out
// its class factory, and registering it as an in-process server together
// with its entry in the driver profile.
//
// driver_common is linked into each driver library with its symbols hidden,
// so every library keeps a count of its own.
#pragma once

#include <atomic>

#include "driver_common/profile.h"
#include "platform/dispatch_object.h"

namespace driver {

// Objects and class factories (and their locks) alive in this library.
std::atomic<long> &liveObjectCount();

// A member of an automation object that counts the object as alive.
class LiveCount {
public:
    LiveCount() { ++liveObjectCount(); }
    ~LiveCount() { --liveObjectCount(); }
    LiveCount(const LiveCount &) = delete;
    LiveCount &operator=(const LiveCount &) = delete;
};

// The factory counts itself and its server locks, so that the library
// stays loaded while a client holds the factory.
template <typename Object>
class CountedClassFactory final : public platform::ClassFactory<Object> {
public:
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            ++liveObjectCount();
        else
            --liveObjectCount();
        return S_OK;
    }

private:
    ~CountedClassFactory() override = default;
    LiveCount alive_;
};

// DllGetClassObject of a library that serves the one class `served`.
template <typename Object>
HRESULT getClassObject(REFCLSID requested, const CLSID &served, REFIID iid, LPVOID *object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (requested != served) return CLASS_E_CLASSNOTAVAILABLE;
    CountedClassFactory<Object> *factory = nullptr;
    try {
        factory = new CountedClassFactory<Object>();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

inline HRESULT canUnloadNow() { return liveObjectCount() == 0 ? S_OK : S_FALSE; }

// DllRegisterServer and DllUnregisterServer: the class under the profile's
// ProgID, served by the library that holds `addressInLibrary`, and the
// driver's entry in the profile with its description.
HRESULT registerDriver(const CLSID &clsid, const Profile &profile, const char *description,
                       const void *addressInLibrary);
HRESULT unregisterDriver(const CLSID &clsid, const Profile &profile);

}  // namespace driver
