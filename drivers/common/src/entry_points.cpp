// The four entry points of a driver library, answering for the class the
// library names in servedClass(). Compiled into each library, so that each
// exports its own.
#include "driver_common/driver_module.h"

PLATFORM_EXTERN_C PLATFORM_API HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object) {
    return driver::getClassObject(driver::servedClass(), clsid, iid, object);
}

PLATFORM_EXTERN_C PLATFORM_API HRESULT STDAPICALLTYPE DllCanUnloadNow(void) { return driver::canUnloadNow(); }

PLATFORM_EXTERN_C PLATFORM_API HRESULT STDAPICALLTYPE DllRegisterServer(void) {
    return driver::registerServer(driver::servedClass(), reinterpret_cast<const void *>(&DllRegisterServer));
}

PLATFORM_EXTERN_C PLATFORM_API HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
    return driver::unregisterServer(driver::servedClass());
}
