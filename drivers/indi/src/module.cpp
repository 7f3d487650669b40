// The library's entry points: its class factory, whether it may be unloaded,
// and its registration as an in-process server and as a camera driver.
#include "camera_object.h"
#include "driver_common/driver_module.h"

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object) {
    return driver::getClassObject<indi_bridge::CameraObject>(clsid, indi_bridge::kCameraClsid, iid, object);
}

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllCanUnloadNow(void) { return driver::canUnloadNow(); }

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllRegisterServer(void) {
    return driver::registerDriver(indi_bridge::kCameraClsid, indi_bridge::cameraProfile(), indi_bridge::kDescription,
                                  reinterpret_cast<const void *>(&DllRegisterServer));
}

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllUnregisterServer(void) {
    return driver::unregisterDriver(indi_bridge::kCameraClsid, indi_bridge::cameraProfile());
}
