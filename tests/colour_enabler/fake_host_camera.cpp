#include "fake_host_camera.h"

#include <atomic>
#include <string>

#include "platform/com_object.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace host_fake {

namespace {

const CLSID kHostClass{0x5e1f0c0d, 0x2b7a, 0x4c11, {0x9d, 0x3e, 0x61, 0x0a, 0x44, 0x28, 0x7f, 0x90}};

HostArgument Describe(const VARIANT &v) {
    switch (v.vt) {
        case VT_I4: return {v.vt, std::to_wstring(v.lVal)};
        case VT_BSTR: return {v.vt, v.bstrVal ? v.bstrVal : L""};
        default: return {v.vt, L""};
    }
}

class HostObject final : public platform::ComObject<IDispatch, IID_IDispatch> {
public:
    explicit HostObject(std::shared_ptr<HostLog> log) : log_(std::move(log)) {}

    // The log may refuse IDispatch, as a host object built without
    // automation would.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IDispatch && log_->DispatchRefused()) {
            if (!ppv) return E_POINTER;
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    // The colour enabler must never look its members up by name.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS *params,
                                     VARIANT *result, EXCEPINFO *record, UINT *argError) override {
        return log_->OnInvoke(id, riid, locale, flags, params, result, record, argError);
    }

private:
    ~HostObject() override { log_->OnDestroyed(); }
    std::shared_ptr<HostLog> log_;
};

struct MakeHostObject {
    std::shared_ptr<HostLog> log;
    HostObject *operator()() const { return new HostObject(log); }
};

class HostFactory final : public platform::ComFactory<HostObject, MakeHostObject> {
public:
    explicit HostFactory(std::shared_ptr<HostLog> log) : ComFactory(MakeHostObject{log}), log_(std::move(log)) {}
    // Creation itself may fail, as the log says.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (HRESULT hr = log_->OnCreate(); FAILED(hr)) return hr;
        return ComFactory::CreateInstance(outer, riid, ppv);
    }

private:
    ~HostFactory() override = default;
    std::shared_ptr<HostLog> log_;
};

}  // namespace

void PrintTo(const HostCall &call, std::ostream *out) {
    *out << "{id " << call.id << (call.nullInterfaceId ? ", IID_NULL" : ", other IID") << ", locale " << call.locale
         << ", flags " << call.flags << ", arguments [";
    for (const HostArgument &a : call.arguments) {
        *out << " " << a.type << ":";
        for (wchar_t c : a.value) *out << static_cast<char>(c);
    }
    *out << " ], named [";
    for (DISPID n : call.named) *out << " " << n;
    *out << " ]" << (call.resultRequested ? ", result" : "") << (call.exceptionRecord ? ", record" : "")
         << (call.argumentErrorIndex ? ", argError" : "") << "}";
}

std::vector<HostCall> ColourSwitchCalls(int whichCcd) {
    HostCall select;
    select.id = 23;
    select.nullInterfaceId = true;
    select.locale = 0;
    select.flags = DISPATCH_PROPERTYPUT;
    select.arguments = {{VT_I4, std::to_wstring(whichCcd)}};
    select.named = {DISPID_PROPERTYPUT};
    select.exceptionRecord = true;
    select.argumentErrorIndex = true;

    // Positional arguments stand last-first: the value at 0, the setting's
    // name at 1.
    HostCall set = select;
    set.id = 25;
    set.arguments = {{VT_I4, L"255"}, {VT_BSTR, L"m_bColorCCD"}};
    return {select, set};
}

void HostLog::FailCreation(HRESULT status, int times) {
    std::lock_guard lock(mutex_);
    createStatus_ = status;
    createFailures_ = times;
}

void HostLog::RefuseDispatch() {
    std::lock_guard lock(mutex_);
    refuseDispatch_ = true;
}

void HostLog::Reject(DISPID id, HRESULT status) {
    std::lock_guard lock(mutex_);
    rejected_[id] = status;
}

void HostLog::Raise(DISPID id, const std::wstring &description) {
    std::lock_guard lock(mutex_);
    raised_[id] = description;
}

std::vector<HostCall> HostLog::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int HostLog::CreationAttempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

int HostLog::Created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

int HostLog::Alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

HRESULT HostLog::OnCreate() {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (createFailures_ > 0) {
        --createFailures_;
        return createStatus_;
    }
    ++created_;
    ++alive_;
    return S_OK;
}

bool HostLog::DispatchRefused() const {
    std::lock_guard lock(mutex_);
    return refuseDispatch_;
}

void HostLog::OnDestroyed() {
    std::lock_guard lock(mutex_);
    --alive_;
}

HRESULT HostLog::OnInvoke(DISPID id, REFIID riid, LCID locale, WORD flags, const DISPPARAMS *params,
                          VARIANT *result, EXCEPINFO *record, UINT *argError) {
    std::lock_guard lock(mutex_);
    HostCall call;
    call.id = id;
    call.nullInterfaceId = riid == IID_NULL;
    call.locale = locale;
    call.flags = flags;
    if (params) {
        for (UINT i = 0; i < params->cArgs; ++i) call.arguments.push_back(Describe(params->rgvarg[i]));
        for (UINT i = 0; i < params->cNamedArgs; ++i) call.named.push_back(params->rgdispidNamedArgs[i]);
    }
    call.resultRequested = result != nullptr;
    call.exceptionRecord = record != nullptr;
    call.argumentErrorIndex = argError != nullptr;
    calls_.push_back(call);

    if (auto raised = raised_.find(id); raised != raised_.end()) {
        if (record) {
            record->scode = E_FAIL;
            record->bstrSource = SysAllocString(L"CCDSoft.Camera");
            record->bstrDescription = SysAllocString(raised->second.c_str());
        }
        return DISP_E_EXCEPTION;
    }
    if (auto rejected = rejected_.find(id); rejected != rejected_.end()) return rejected->second;
    return S_OK;
}

HostRegistration::HostRegistration(std::shared_ptr<HostLog> log) {
    IClassFactory *factory = new HostFactory(std::move(log));
    CoRegisterClassObject(kHostClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    factory->Release();

    wchar_t wide[64];
    StringFromGUID2(kHostClass, wide, 64);
    std::string text;
    for (const wchar_t *c = wide; *c; ++c) text += static_cast<char>(*c);
    platform::UniqueRegKey key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, "CCDSoft.Camera\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        key.put(), nullptr) == ERROR_SUCCESS)
        RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
}

HostRegistration::~HostRegistration() { CoRevokeClassObject(cookie_); }

}  // namespace host_fake
