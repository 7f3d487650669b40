/*
 * Collects a driver's answers from watched dispatch calls, and later asks the driver object
 * directly. seen keeps only successful property gets that have a result, records the booleans and
 * MaxADU in atomics, and holds the object that answered HasShutter. ask, cameraName and
 * exposureLimit query that object by name, so they return nothing until a HasShutter get has been
 * seen.
 */
#include "link_answers.h"

#include <cwchar>
#include <string>

#include "owners/oleauto.h"
#include "platform/strings.h"

namespace host {

void LinkAnswers::seen(const platform::DispatchCall &call) {
    if (!call.member || !(call.flags & DISPATCH_PROPERTYGET) || FAILED(call.status) || !call.result) return;
    if (call.result->vt == VT_BOOL) {
        const int value = call.result->boolVal != 0 ? 1 : 0;
        if (std::wcscmp(call.member, L"HasShutter") == 0) {
            hasShutter_ = value;
            // The first object seen is kept; later answers only update the flag.
            if (!driver_ && call.object) driver_ = platform::ComPtr<IDispatch>::share(call.object);
        }
        if (std::wcscmp(call.member, L"CanSetCCDTemperature") == 0) canSetTemperature_ = value;
        if (std::wcscmp(call.member, L"CanPulseGuide") == 0) canPulseGuide_ = value;
    }
    // Zero or negative leaves maxAdu_ at -1, "not told".
    if (call.result->vt == VT_I4 && std::wcscmp(call.member, L"MaxADU") == 0 && call.result->lVal > 0)
        maxAdu_ = call.result->lVal;
}

bool LinkAnswers::ask(const wchar_t *property, platform::UniqueVariant &result) const {
    if (!driver_) return false;
    std::wstring name(property);
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    // The name is looked up on every call; an unknown name is a plain false.
    if (FAILED(driver_->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return false;
    DISPPARAMS none{};
    platform::UniqueExcepInfo failure;
    return SUCCEEDED(
        driver_->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.get(), failure.get(), nullptr));
}

std::string LinkAnswers::cameraName() const {
    platform::UniqueVariant result;
    if (!ask(L"Name", result) || result->vt != VT_BSTR || !result->bstrVal) return {};
    return platform::toUtf8(result->bstrVal);
}

std::optional<double> LinkAnswers::exposureLimit(const wchar_t *property) const {
    platform::UniqueVariant result;
    if (!ask(property, result)) return std::nullopt;
    if (result->vt == VT_R8) return result->dblVal;
    // An integer answer is taken too: 60 becomes 60.0 seconds.
    if (result->vt == VT_I4) return static_cast<double>(result->lVal);
    return std::nullopt;
}

}  // namespace host
