#include "automation/ChooserClient.h"

#include "platform/raii.h"

CChooserClient::CChooserClient() : CDispatchClient(L"DriverHelper.Chooser") {}

bool CChooserClient::Choose(const char *deviceType, BSTR &progId) {
    PutString(L"DeviceType", deviceType);

    // The caller's own string is the argument, not a copy.
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = progId;
    DISPPARAMS params{&argument, nullptr, 1, 0};

    platform::ComPtr<IDispatch> dispatch = platform::ComPtr<IDispatch>::adopt(GetDispatch());
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(GetDispID(L"Choose", dispatch.get(), id))) return false;

    platform::UniqueVariant result;
    HRESULT hr = dispatch->Invoke(id, IID_NULL, 127, DISPATCH_METHOD, &params, result.get(),
                                  &ClearedExceptionRecord(), nullptr);
    dispatch.reset();
    if (FAILED(hr) || result->vt != VT_BSTR || SysStringLen(result->bstrVal) == 0) return false;

    SysFreeString(progId);
    progId = SysAllocString(result->bstrVal);
    return true;
}
