/*
 * Lets a user pick a driver through the DriverHelper.Chooser object. Pick sets its DeviceType,
 * calls its Choose method with the current identifier, and returns a copy of any non-empty answer.
 * Both Choose overloads replace the caller's identifier only when a pick comes back.
 */
#include "automation/chooser_client.h"

CChooserClient::CChooserClient() : CDispatchClient(L"DriverHelper.Chooser") {}

std::optional<platform::UniqueBstr> CChooserClient::Pick(const char *deviceType, BSTR current) {
    PutString(L"DeviceType", deviceType);

    // The caller's own string is the argument, not a copy.
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = current;
    DISPPARAMS params{&argument, nullptr, 1, 0};

    platform::ComPtr<IDispatch> dispatch = platform::ComPtr<IDispatch>::adopt(GetDispatch());
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(GetDispID(L"Choose", dispatch.get(), id))) return std::nullopt;

    platform::UniqueVariant result;
    HRESULT hr = dispatch->Invoke(id, IID_NULL, kInvariantLocale, DISPATCH_METHOD, &params, result.get(),
                                  &ClearedExceptionRecord(), nullptr);
    dispatch.reset();
    // A failed call, an answer that is not a string, or an empty string leaves the caller's
    // identifier as it was.
    if (FAILED(hr) || result->vt != VT_BSTR || SysStringLen(result->bstrVal) == 0) return std::nullopt;
    return platform::UniqueBstr(SysAllocString(result->bstrVal));
}

bool CChooserClient::Choose(const char *deviceType, BSTR &progId) {
    std::optional<platform::UniqueBstr> picked = Pick(deviceType, progId);
    if (!picked) return false;
    // The old string is freed before the new one takes its place, so the caller's BSTR keeps a
    // single owner.
    SysFreeString(progId);
    progId = picked->release();
    return true;
}

bool CChooserClient::Choose(const char *deviceType, platform::UniqueBstr &progId) {
    std::optional<platform::UniqueBstr> picked = Pick(deviceType, progId.get());
    if (!picked) return false;
    progId = std::move(*picked);
    return true;
}
