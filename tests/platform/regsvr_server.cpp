// An in-process server for the registration tool's tests: one class with a
// read-only property, registered under a fixed class identifier and ProgID.
#include <cstdlib>

#include "platform/dispatch_object.h"

namespace {

// {8F3C2B71-6A4D-4C1E-B5E2-0D9A7F614C2B}
const CLSID kClsid = {0x8F3C2B71, 0x6A4D, 0x4C1E, {0xB5, 0xE2, 0x0D, 0x9A, 0x7F, 0x61, 0x4C, 0x2B}};
const char kProgId[] = "PlatformTest.RegsvrServer";

constexpr DISPID kTemperature = 1;

class Thermometer : public platform::DispatchObject {
protected:
    const std::vector<platform::DispatchMember> &members() const override {
        static const std::vector<platform::DispatchMember> table{{L"Temperature", kTemperature}};
        return table;
    }
    void invoke(DISPID id, WORD flags, const platform::Arguments &, VARIANT *result) override {
        if (id != kTemperature || !(flags & DISPATCH_PROPERTYGET)) throw platform::DispatchError::bare(DISP_E_MEMBERNOTFOUND);
        setResult(result, -12.5);
    }
};

}  // namespace

extern "C" {

PLATFORM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
    auto *factory = new platform::ClassFactory<Thermometer>;
    HRESULT hr = factory->QueryInterface(iid, ppv);
    factory->Release();
    return hr;
}

// Objects and factories are not counted, so the server stays loaded.
PLATFORM_API HRESULT DllCanUnloadNow() { return S_FALSE; }

PLATFORM_API HRESULT DllRegisterServer() {
    // Lets a test see how the tool reports a failing registration.
    if (std::getenv("PLATFORM_TEST_REGISTRATION_FAILS")) return SELFREG_E_CLASS;
    return platform::RegisterInprocServer(kClsid, kProgId, "Platform test server",
                                          reinterpret_cast<const void *>(&DllRegisterServer));
}

PLATFORM_API HRESULT DllUnregisterServer() { return platform::UnregisterInprocServer(kClsid, kProgId); }

}  // extern "C"
