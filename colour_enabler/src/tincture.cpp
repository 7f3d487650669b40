#include "tincture/tincture.h"

#include <cstring>
#include <memory>

#include "platform/library.h"
#include "platform/oleauto.h"
#include "platform/com.h"
#include "platform/text.h"

namespace {

constexpr DWORD kAllContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                               CLSCTX_REMOTE_SERVER;  // 0x17
constexpr DWORD kLocalContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;  // 0x7
constexpr DISPID kSelectCamera = 23;
constexpr DISPID kSetCameraSetting = 25;
constexpr LONG kColorOn = 255;

// The setting's name as a system string made from ANSI text.
BSTR SystemStringFromAnsi(const char *ansi) {
    int count = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansi, -1, nullptr, 0);
    if (count <= 0) return nullptr;
    std::unique_ptr<wchar_t[]> wide(new wchar_t[count]);
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansi, -1, wide.get(), count) <= 0) return nullptr;
    return SysAllocString(wide.get());
}

HRESULT CreateHostObject(const CLSID &clsid, platform::ComPtr<IDispatch> &dispatch) {
    platform::ComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(clsid, nullptr, kAllContexts, IID_IUnknown, unknown.put_void());
    // Some systems refuse the remote context outright; ask again without it.
    if (hr == E_INVALIDARG) hr = CoCreateInstance(clsid, nullptr, kLocalContexts, IID_IUnknown, unknown.put_void());
    if (SUCCEEDED(hr)) hr = OleRun(unknown.get());
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IDispatch, dispatch.put_void());
    return hr;
}

// A property write; the failure's exception information is discarded.
bool PutProperty(IDispatch &host, DISPID id, VARIANT *args, UINT count) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args, &named, count, 1};
    platform::UniqueExcepInfo exception;
    UINT argError = 0;
    HRESULT hr = host.Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, exception.get(), &argError);
    return SUCCEEDED(hr);
}

int SetColorSetting(IDispatch &host, int whichCcd) {
    VARIANT slot;
    VariantInit(&slot);
    slot.vt = VT_I4;
    slot.lVal = whichCcd;
    if (!PutProperty(host, kSelectCamera, &slot, 1)) return TINCTURE_ERR_AUTOMATION;

    // Positional arguments stand last-first: the value, named as the
    // property's value, at 0; the setting's name at 1.
    platform::UniqueBstr name(SystemStringFromAnsi("m_bColorCCD"));
    if (!name.get()) return TINCTURE_ERR_AUTOMATION;
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    args[0].lVal = kColorOn;
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = name.get();
    if (!PutProperty(host, kSetCameraSetting, args, 2)) return TINCTURE_ERR_AUTOMATION;
    return 0;
}

}  // namespace

extern "C" {

int TinctureCCD(int whichCcd) {
    try {
        CLSID clsid{};
        // Whatever the lookup says, a missing class is reported as not registered.
        if (FAILED(CLSIDFromProgID(L"CCDSoft.Camera", &clsid))) return REGDB_E_CLASSNOTREG;
        platform::ComPtr<IDispatch> host;
        HRESULT hr = CreateHostObject(clsid, host);
        if (FAILED(hr)) return hr;
        return SetColorSetting(*host.get(), whichCcd);
    } catch (...) {
        return TINCTURE_ERR_AUTOMATION;
    }
}

// The library serves no classes and registers nothing.
HRESULT STDAPICALLTYPE DllCanUnloadNow(void) { return S_OK; }

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, LPVOID *object) {
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT STDAPICALLTYPE DllRegisterServer(void) { return S_OK; }

}  // extern "C"

EXPORT_ORDINAL(50, TinctureCCD);
EXPORT_ORDINAL(51, DllCanUnloadNow);
EXPORT_ORDINAL(52, DllGetClassObject);
EXPORT_ORDINAL(53, DllRegisterServer);
