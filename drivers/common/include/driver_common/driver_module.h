// What a driver library's entry points share: counting what is alive, so
// that the library unloads only when nothing of it is in use, handing out
// its class factory, and registering it as an in-process server together
// with its entry in the driver profile. The chooser is served the same way.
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
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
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

// The class factory of `Object`, as DllGetClassObject hands it out.
template <typename Object>
HRESULT classObject(REFIID iid, LPVOID *object) {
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

// The one class a library serves. The entry points (entry_points.cpp,
// compiled into every driver library) answer for it; each library defines
// servedClass().
struct ServedClass {
    CLSID clsid;
    const char *progId;
    const char *description;
    // The folder of the driver profile the library enters itself in
    // ("Camera"), or null for a library that is no driver.
    const char *deviceType;
    HRESULT (*classObject)(REFIID iid, LPVOID *object);
};
const ServedClass &servedClass();

// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer for `served`; the library holding
// `addressInLibrary` is the one registered.
HRESULT getClassObject(const ServedClass &served, REFCLSID requested, REFIID iid, LPVOID *object);
inline HRESULT canUnloadNow() { return liveObjectCount() == 0 ? S_OK : S_FALSE; }
HRESULT registerServer(const ServedClass &served, const void *addressInLibrary);
HRESULT unregisterServer(const ServedClass &served);

}  // namespace driver
