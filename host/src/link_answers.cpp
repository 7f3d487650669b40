#include "link_answers.h"

#include <cwchar>
#include <string>

#include "owners/oleauto.h"

namespace host {

namespace {

std::atomic<LinkAnswers *> active{nullptr};

}  // namespace

LinkAnswers::LinkAnswers() : thread_(std::this_thread::get_id()) {
    previous_ = platform::SetDispatchCallWatcher(nullptr);
    active = this;
    platform::SetDispatchCallWatcher(&LinkAnswers::OnCall);
}

LinkAnswers::~LinkAnswers() {
    platform::SetDispatchCallWatcher(previous_);
    active = nullptr;
}

void LinkAnswers::OnCall(const platform::DispatchCall &call) {
    LinkAnswers *watch = active.load();
    if (!watch) return;
    if (std::this_thread::get_id() == watch->thread_ && call.member && (call.flags & DISPATCH_PROPERTYGET) &&
        SUCCEEDED(call.status) && call.result && call.result->vt == VT_BOOL) {
        const int value = call.result->boolVal != 0 ? 1 : 0;
        if (std::wcscmp(call.member, L"HasShutter") == 0) {
            watch->hasShutter_ = value;
            if (!watch->driver_ && call.object) watch->driver_ = platform::ComPtr<IDispatch>::share(call.object);
        }
        if (std::wcscmp(call.member, L"CanSetCCDTemperature") == 0) watch->canSetTemperature_ = value;
    }
    if (watch->previous_) watch->previous_(call);
}

std::optional<double> LinkAnswers::exposureLimit(const wchar_t *property) const {
    if (!driver_) return std::nullopt;
    std::wstring name(property);
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(driver_->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return std::nullopt;
    DISPPARAMS none{};
    platform::UniqueVariant result;
    platform::UniqueExcepInfo failure;
    if (FAILED(driver_->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.get(), failure.get(), nullptr)))
        return std::nullopt;
    if (result->vt == VT_R8) return result->dblVal;
    if (result->vt == VT_I4) return static_cast<double>(result->lVal);
    return std::nullopt;
}

}  // namespace host
