// The library's entry points: its class factory, whether it may be unloaded,
// and its registration as an in-process server and as a camera driver.
#include "camera_object.h"

namespace {

using indi_bridge::CameraObject;
using indi_bridge::liveObjectCount;

// Counts itself and its locks, so that the library stays loaded while a
// client holds the factory.
class CameraFactory : public platform::ClassFactory<CameraObject> {
public:
    CameraFactory() { ++liveObjectCount(); }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            ++liveObjectCount();
        else
            --liveObjectCount();
        return S_OK;
    }

protected:
    ~CameraFactory() override { --liveObjectCount(); }
};

}  // namespace

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != indi_bridge::kCameraClsid) return CLASS_E_CLASSNOTAVAILABLE;
    CameraFactory *factory = nullptr;
    try {
        factory = new CameraFactory();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllCanUnloadNow(void) { return liveObjectCount() == 0 ? S_OK : S_FALSE; }

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllRegisterServer(void) {
    HRESULT hr = platform::RegisterInprocServer(indi_bridge::kCameraClsid, indi_bridge::kProgId,
                                                indi_bridge::kDescription,
                                                reinterpret_cast<const void *>(&DllRegisterServer));
    if (FAILED(hr)) return hr;
    return indi_bridge::cameraProfile().registerDriver(indi_bridge::kDescription);
}

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllUnregisterServer(void) {
    HRESULT classes = platform::UnregisterInprocServer(indi_bridge::kCameraClsid, indi_bridge::kProgId);
    HRESULT profile = indi_bridge::cameraProfile().unregisterDriver();
    return FAILED(classes) ? classes : profile;
}
