#include "driver_common/driver_module.h"

namespace driver {

std::atomic<long> &liveObjectCount() {
    static std::atomic<long> count{0};
    return count;
}

HRESULT getClassObject(const ServedClass &served, REFCLSID requested, REFIID iid, LPVOID *object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (requested != served.clsid) return CLASS_E_CLASSNOTAVAILABLE;
    return served.classObject(iid, object);
}

HRESULT registerServer(const ServedClass &served, const void *addressInLibrary) {
    HRESULT hr = platform::RegisterInprocServer(served.clsid, served.progId, served.description, addressInLibrary);
    if (FAILED(hr) || !served.deviceType) return hr;
    return Profile(served.deviceType, served.progId).registerDriver(served.description);
}

HRESULT unregisterServer(const ServedClass &served) {
    // Both go, even when the first fails; the first failure is reported.
    HRESULT classes = platform::UnregisterInprocServer(served.clsid, served.progId);
    HRESULT entry = served.deviceType ? Profile(served.deviceType, served.progId).unregisterDriver() : S_OK;
    return FAILED(classes) ? classes : entry;
}

}  // namespace driver
