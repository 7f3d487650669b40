#include "automation/DispatchClient.h"

#include <cstring>
#include <string>
#include <utility>

#include "automation/StringConversion.h"
#include "platform/raii.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

constexpr LCID kInvariantLocale = 127;
constexpr DWORD kServerContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;  // 21
const wchar_t kNotFoundPrefix[] = L"Com/Ole interface not found: ";
const wchar_t kDisconnected[] = L"Forcibly Disconnected from Com/Ole Interface";

}  // namespace

CDispatchClient::CDispatchClient(const wchar_t *progId) {
    CLSIDFromProgID(progId, &m_clsid);
    m_hMutex = CreateMutexA(nullptr, FALSE, nullptr);

    platform::ComPtr<IDispatch> dispatch;
    HRESULT hr = E_FAIL;
    try {
        hr = CoCreateInstance(m_clsid, nullptr, kServerContext, IID_IDispatch, dispatch.put_void());
        if (SUCCEEDED(hr)) hr = CoMarshalInterThreadInterfaceInStream(IID_IDispatch, dispatch.get(), &m_pStream);
    } catch (...) {
        // A driver that throws while it is made is a driver that cannot be made.
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // The stream holds the object now; our own reference goes with `dispatch`.
        std::memset(&m_excepInfo, 0, sizeof m_excepInfo);
        return;
    }
    std::wstring text = kNotFoundPrefix;
    text += progId ? progId : L"";
    std::runtime_error failure = SetError(text.c_str(), hr);
    // A constructor that throws runs no destructor: release what is held here.
    delete m_pException;
    delete[] m_pErrorText;
    if (m_hMutex) CloseHandle(m_hMutex);
    throw failure;
}

CDispatchClient::~CDispatchClient() {
    ClearedExceptionRecord();
    delete m_pException;
    delete[] m_pErrorText;
    if (m_hMutex) CloseHandle(m_hMutex);
    if (m_pStream) {
        IStream *stream = std::exchange(m_pStream, nullptr);
        try {
            platform::ComPtr<IDispatch> dispatch;
            CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, dispatch.put_void());
        } catch (...) {
            // A driver that throws while it is let go is let go all the same.
        }
    }
}

IDispatch *CDispatchClient::GetDispatch() {
    platform::ScopedMutexWait lock(m_hMutex);
    if (!m_pStream) return nullptr;
    platform::ComPtr<IDispatch> dispatch;
    IStream *stream = m_pStream;
    m_pStream = nullptr;  // consumed whether the hand-over succeeds or not
    if (FAILED(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, dispatch.put_void()))) return nullptr;
    if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, dispatch.get(), &m_pStream))) {
        m_pStream = nullptr;
        return nullptr;
    }
    return dispatch.release();
}

HRESULT CDispatchClient::GetDispID(const wchar_t *name, IDispatch *dispatch, DISPID &id) {
    if (!dispatch) return E_POINTER;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    return dispatch->GetIDsOfNames(IID_NULL, names, 1, kInvariantLocale, &id);
}

EXCEPINFO &CDispatchClient::ClearedExceptionRecord() {
    // Strings a previous call left in the record belong to us; free them
    // before the record is reused so a failure never shows an old text.
    SysFreeString(m_excepInfo.bstrSource);
    SysFreeString(m_excepInfo.bstrDescription);
    SysFreeString(m_excepInfo.bstrHelpFile);
    std::memset(&m_excepInfo, 0, sizeof m_excepInfo);
    return m_excepInfo;
}

void CDispatchClient::Access(const wchar_t *name, WORD flags, DISPPARAMS &params, VARIANT *result) {
    HRESULT hr = S_OK;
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
        }
    } catch (const std::exception &thrown) {
        hr = DISP_E_EXCEPTION;
        thrownText.reset(ToSystemString(thrown.what()));
        description = thrownText.get() && thrownText.get()[0] ? thrownText.get() : nullptr;
    } catch (...) {
        hr = DISP_E_EXCEPTION;
        description = nullptr;
    }
    if (FAILED(hr)) throw std::runtime_error(SetError(description, hr));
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
    delete[] m_pErrorText;
    m_pErrorText = nullptr;
    delete m_pException;
    m_pException = nullptr;

    if (description) {
        m_pErrorText = ToAnsi(description);
    } else {
        LPSTR systemText = nullptr;
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                      static_cast<DWORD>(status), LOCALE_USER_DEFAULT,
                                      reinterpret_cast<LPSTR>(&systemText), 0, nullptr);
        if (length > 0 && systemText) {
            m_pErrorText = new char[length + 1];
            std::memcpy(m_pErrorText, systemText, length);
            m_pErrorText[length] = '\0';
        }
        if (systemText) LocalFree(systemText);
    }
    m_pException = new std::runtime_error(m_pErrorText ? m_pErrorText : "Unknown exception");
    return *m_pException;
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
    // A value of the expected type is left as it is.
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
    v->bstrVal = ToSystemString(value);
    PutProperty(name, *v.get());
}

void CDispatchClient::Call(const wchar_t *name) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CallMethod(name, none);
}
