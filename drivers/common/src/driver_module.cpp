#include "driver_common/driver_module.h"

namespace driver {

std::atomic<long> &liveObjectCount() {
    static std::atomic<long> count{0};
    return count;
}

HRESULT registerDriver(const CLSID &clsid, const Profile &profile, const char *description,
                       const void *addressInLibrary) {
    HRESULT hr = platform::RegisterInprocServer(clsid, profile.progId().c_str(), description, addressInLibrary);
    if (FAILED(hr)) return hr;
    return profile.registerDriver(description);
}

HRESULT unregisterDriver(const CLSID &clsid, const Profile &profile) {
    // Both go, even when the first fails; the first failure is reported.
    HRESULT classes = platform::UnregisterInprocServer(clsid, profile.progId().c_str());
    HRESULT entry = profile.unregisterDriver();
    return FAILED(classes) ? classes : entry;
}

}  // namespace driver
