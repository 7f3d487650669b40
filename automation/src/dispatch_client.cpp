#include "automation/dispatch_client.h"

#include <cstring>
#include <string>
#include <utility>

#include "automation/string_conversion.h"
#include "platform/text.h"

namespace {

constexpr DWORD kServerContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;  // 21
const wchar_t kNotFoundPrefix[] = L"Com/Ole interface not found: ";
const wchar_t kDisconnected[] = L"Forcibly Disconnected from Com/Ole Interface";

}  // namespace

void MarshalledDispatchTraits::close(IStream *stream) noexcept {
    try {
        platform::ComPtr<IDispatch> dispatch;
        CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, dispatch.put_void());
    } catch (...) {
        // A driver that throws while it is let go is let go all the same.
    }
}

CDispatchClient::CDispatchClient(const wchar_t *progId) : m_mutex(CreateMutexA(nullptr, FALSE, nullptr)) {
    CLSIDFromProgID(progId, &m_clsid);

    platform::ComPtr<IDispatch> dispatch;
    HRESULT hr = E_FAIL;
    try {
        hr = CoCreateInstance(m_clsid, nullptr, kServerContext, IID_IDispatch, dispatch.put_void());
        if (SUCCEEDED(hr)) hr = CoMarshalInterThreadInterfaceInStream(IID_IDispatch, dispatch.get(), m_stream.put());
    } catch (...) {
        // A driver that throws while it is made is a driver that cannot be made.
        hr = E_FAIL;
    }
    // The stream holds the object now; our own reference goes with `dispatch`.
    if (SUCCEEDED(hr)) return;
    std::wstring text = kNotFoundPrefix;
    text += progId ? progId : L"";
    // The members own what is held so far and release it as the throw leaves.
    throw std::runtime_error(SetError(text.c_str(), hr));
}

CDispatchClient::~CDispatchClient() = default;

IDispatch *CDispatchClient::GetDispatch() {
    platform::ScopedMutexWait lock(m_mutex.get());
    if (!m_stream) return nullptr;
    platform::ComPtr<IDispatch> dispatch;
    // The stream is consumed whether the hand-over succeeds or not.
    if (FAILED(CoGetInterfaceAndReleaseStream(m_stream.release(), IID_IDispatch, dispatch.put_void()))) return nullptr;
    // A failed marshal leaves the slot empty.
    if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, dispatch.get(), m_stream.put()))) return nullptr;
    return dispatch.release();
}

HRESULT CDispatchClient::GetDispID(const wchar_t *name, IDispatch *dispatch, DISPID &id) {
    if (!dispatch) return E_POINTER;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    return dispatch->GetIDsOfNames(IID_NULL, names, 1, kInvariantLocale, &id);
}

EXCEPINFO &CDispatchClient::ClearedExceptionRecord() {
    // Strings a previous call left in the record are freed before it is
    // reused, so a failure never shows an old text.
    return m_excepInfo.cleared();
}

void CDispatchClient::Access(const wchar_t *name, WORD flags, DISPPARAMS &params, VARIANT *result) {
    HRESULT hr = S_OK;
    HRESULT driverCode = S_OK;
    const wchar_t *description = nullptr;
    platform::UniqueBstr thrownText;
    // A driver may throw out of any of its members, and not only standard
    // exceptions: whatever it throws is a failure of this access, with the
    // exception's text as the description when it has one.
    try {
        platform::ComPtr<IDispatch> dispatch = platform::ComPtr<IDispatch>::adopt(GetDispatch());
        DISPID id = DISPID_UNKNOWN;
        hr = GetDispID(name, dispatch.get(), id);
        if (FAILED(hr)) {
            description = kDisconnected;
        } else {
            EXCEPINFO &record = ClearedExceptionRecord();
            hr = dispatch->Invoke(id, IID_NULL, kInvariantLocale, flags, &params, result, &record, nullptr);
            dispatch.reset();
            if (record.bstrDescription && record.bstrDescription[0]) description = record.bstrDescription;
            if (hr == DISP_E_EXCEPTION) driverCode = record.scode;
        }
    } catch (const std::exception &thrown) {
        hr = DISP_E_EXCEPTION;
        thrownText = ToSystemString(thrown.what());
        description = thrownText.get() && thrownText.get()[0] ? thrownText.get() : nullptr;
    } catch (...) {
        hr = DISP_E_EXCEPTION;
        description = nullptr;
    }
    if (FAILED(hr)) {
        std::runtime_error &failure = SetError(description, hr);
        if (FAILED(driverCode)) m_lastFailure = driverCode;
        throw std::runtime_error(failure);
    }
}

void CDispatchClient::GetProperty(const wchar_t *name, VARIANT &result) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Access(name, DISPATCH_PROPERTYGET, none, &result);
}

void CDispatchClient::PutProperty(const wchar_t *name, const VARIANT &value) {
    VARIANT argument = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    Access(name, DISPATCH_PROPERTYPUT, params, nullptr);
}

void CDispatchClient::CallMethod(const wchar_t *name, DISPPARAMS &params) {
    DISPPARAMS call{params.rgvarg, nullptr, params.cArgs, 0};
    Access(name, DISPATCH_METHOD, call, nullptr);
}

std::runtime_error &CDispatchClient::SetError(const wchar_t *description, HRESULT status) {
    m_lastFailure = status;
    m_errorText.reset();
    m_exception.reset();

    if (description) {
        m_errorText = ToAnsi(description);
    } else {
        LPSTR buffer = nullptr;
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                      static_cast<DWORD>(status), LOCALE_USER_DEFAULT,
                                      reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
        platform::UniqueLocalMemory systemText(buffer);
        if (length > 0 && buffer) {
            m_errorText = std::make_unique<char[]>(length + 1);
            std::memcpy(m_errorText.get(), buffer, length);
            m_errorText[length] = '\0';
        }
    }
    m_exception = std::make_unique<std::runtime_error>(m_errorText ? m_errorText.get() : "Unknown exception");
    return *m_exception;
}

void CDispatchClient::GetInt(const wchar_t *name, int32_t &value) {
    platform::UniqueVariant v;
    GetProperty(name, *v.get());
    ConvertResult(*v.get(), VT_I4);
    value = v->lVal;
}

void CDispatchClient::GetShort(const wchar_t *name, int16_t &value) {
    platform::UniqueVariant v;
    GetProperty(name, *v.get());
    ConvertResult(*v.get(), VT_I2);
    value = v->iVal;
}

void CDispatchClient::GetBool(const wchar_t *name, bool &value) {
    platform::UniqueVariant v;
    GetProperty(name, *v.get());
    ConvertResult(*v.get(), VT_BOOL);
    value = v->iVal != 0;
}

void CDispatchClient::GetDouble(const wchar_t *name, double &value) {
    platform::UniqueVariant v;
    GetProperty(name, *v.get());
    ConvertResult(*v.get(), VT_R8);
    value = v->dblVal;
}

void CDispatchClient::ConvertResult(VARIANT &value, VARTYPE type) {
    // A value of the expected type is left as it is, without a call.
    if (value.vt == type) return;
    const HRESULT hr = VariantChangeType(&value, &value, 0, type);
    if (FAILED(hr)) throw std::runtime_error(SetError(nullptr, hr));
}

void CDispatchClient::PutInt(const wchar_t *name, int32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    PutProperty(name, v);
}

void CDispatchClient::PutBool(const wchar_t *name, bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    PutProperty(name, v);
}

void CDispatchClient::PutDouble(const wchar_t *name, double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    PutProperty(name, v);
}

void CDispatchClient::PutString(const wchar_t *name, const char *value) {
    platform::UniqueVariant v;
    v->vt = VT_BSTR;
    v->bstrVal = ToSystemString(value).release();
    PutProperty(name, *v.get());
}

void CDispatchClient::Call(const wchar_t *name) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CallMethod(name, none);
}
