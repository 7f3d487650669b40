// The entry points through which the platform activates and registers the
// chooser.
#include "chooser.h"
#include "module_lock.h"

namespace chooser {
namespace {

class ChooserFactory final : public platform::ClassFactory<Chooser> {
public:
    // Locks keep the library loaded between object creations, as a client
    // that creates many choosers asks for.
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            moduleLock();
        else
            moduleUnlock();
        return S_OK;
    }

private:
    ~ChooserFactory() override = default;
    ModuleReference moduleReference_;
};

}  // namespace
}  // namespace chooser

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != chooser::kChooserClsid) return CLASS_E_CLASSNOTAVAILABLE;
    chooser::ChooserFactory *factory = nullptr;
    try {
        factory = new chooser::ChooserFactory;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = factory->QueryInterface(iid, ppv);
    factory->Release();
    return hr;
}

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllCanUnloadNow(void) { return chooser::moduleInUse() ? S_FALSE : S_OK; }

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllRegisterServer(void) {
    return platform::RegisterInprocServer(chooser::kChooserClsid, chooser::kChooserProgId,
                                          chooser::kChooserDescription,
                                          reinterpret_cast<const void *>(&DllRegisterServer));
}

PLATFORM_EXTERN_C PLATFORM_API HRESULT DllUnregisterServer(void) {
    return platform::UnregisterInprocServer(chooser::kChooserClsid, chooser::kChooserProgId);
}
