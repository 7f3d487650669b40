// Building blocks for automation objects written in C++: reference counting,
// member names resolved without regard to case, argument access, failures
// reported through the exception record, and a class factory.
//
// Ownership: an object starts with one reference, owned by whoever created
// it; it deletes itself when the last reference is released. Objects built
// on this base are free-threaded: reference counting is atomic, and a
// subclass guards its own state.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com_object.h"
#include "platform/oleauto.h"

namespace platform {

// Thrown inside invoke() to fail a call: the description reaches the caller
// in EXCEPINFO::bstrDescription and the status is DISP_E_EXCEPTION, unless a
// bare status (no description) is asked for.
class DispatchError {
public:
    explicit DispatchError(std::wstring description, HRESULT scode = E_FAIL)
        : description_(std::move(description)), scode_(scode) {}
    static DispatchError bare(HRESULT status) {
        DispatchError e(L"", status);
        e.bare_ = true;
        return e;
    }
    const std::wstring &description() const { return description_; }
    HRESULT scode() const { return scode_; }
    bool isBare() const { return bare_; }

private:
    std::wstring description_;
    HRESULT scode_;
    bool bare_ = false;
};

struct DispatchMember {
    const wchar_t *name;
    DISPID id;
};

PLATFORM_API bool namesEqualNoCase(const wchar_t *a, const wchar_t *b);

// Argument access for invoke(): positional index 0 is the first argument as
// the caller wrote it (stored last in rgvarg). Values are converted between
// the integer, real and boolean types and from text; anything else throws
// DispatchError::bare(DISP_E_TYPEMISMATCH). A missing argument throws
// DispatchError::bare(DISP_E_BADPARAMCOUNT).
class PLATFORM_API Arguments {
public:
    explicit Arguments(const DISPPARAMS &params) : params_(params) {}
    UINT count() const { return params_.cArgs; }
    // The value of a property write (the argument named DISPID_PROPERTYPUT,
    // or the only one).
    const VARIANT &putValue() const;
    const VARIANT &positional(UINT index) const;

    static LONG toLong(const VARIANT &v);
    static double toDouble(const VARIANT &v);
    static bool toBool(const VARIANT &v);
    static std::wstring toString(const VARIANT &v);

private:
    const DISPPARAMS &params_;
};

// One finished call into an automation object built on DispatchObject, as a
// diagnostic log shows it. Everything points into the call's own data and
// lives only while the watcher runs.
struct DispatchCall {
    const wchar_t *className;   // the object's C++ class, as EXCEPINFO's source names it
    const wchar_t *member;      // the member's name, or null when the identifier is unknown
    WORD flags;                 // DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT
    const DISPPARAMS *params;   // arguments as the caller passed them (last argument first)
    const VARIANT *result;      // null when the caller wanted none
    HRESULT status;
    const wchar_t *failure;     // the failure's description with DISP_E_EXCEPTION, else null
    double seconds;             // how long the call took
    IDispatch *object;          // the object called (no reference is held for the watcher)
};
using DispatchCallWatcher = void (*)(const DispatchCall &call);

// Installs the watcher that sees every call (null: none); it runs on the
// calling thread after each call. Returns the one installed before.
PLATFORM_API DispatchCallWatcher SetDispatchCallWatcher(DispatchCallWatcher watcher);

class PLATFORM_API DispatchObject : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                                            DISPID *rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                                     UINT *puArgErr) override;

    // Result helpers for invoke().
    static void setResult(VARIANT *result, LONG value);
    static void setResultShort(VARIANT *result, SHORT value);
    static void setResult(VARIANT *result, double value);
    static void setResultBool(VARIANT *result, bool value);
    static void setResult(VARIANT *result, const std::wstring &value);

protected:
    DispatchObject() = default;
    virtual ~DispatchObject();
    // The member table that names resolve against.
    virtual const std::vector<DispatchMember> &members() const = 0;
    // Carries out one call. result may be null. Throw DispatchError to fail;
    // a member that does not support the flag should throw
    // DispatchError::bare(DISP_E_MEMBERNOTFOUND).
    virtual void invoke(DISPID id, WORD flags, const Arguments &args, VARIANT *result) = 0;

private:
    HRESULT invokeMember(DISPID dispIdMember, WORD wFlags, DISPPARAMS *pDispParams, VARIANT *pVarResult,
                         EXCEPINFO *pExcepInfo);
    // The member table by name and by id, built at the first call: names
    // resolve in a hash lookup instead of a scan. members() must answer the
    // same table for the object's whole life.
    struct MemberIndex;
    const MemberIndex &memberIndex() const;

    std::atomic<ULONG> refs_{1};
    mutable std::once_flag indexOnce_;
    mutable const MemberIndex *index_ = nullptr;   // owned; deleted with the object
};

// A class factory for objects of T (default-constructible, built on
// DispatchObject). Create one with `new ClassFactory<T>` (one reference).
template <typename T>
class ClassFactory : public ComFactory<T> {
protected:
    ~ClassFactory() override = default;
};

// Registration of an in-process server's class, as DllRegisterServer does:
// HKCR\<progId>\CLSID = {clsid}; HKCR\CLSID\{clsid} = description, with
// ProgID and InprocServer32 = the path of the module containing
// `addressInModule`, with ThreadingModel "Both". Returns S_OK or
// SELFREG_E_CLASS.
PLATFORM_API HRESULT RegisterInprocServer(const CLSID &clsid, const char *progId, const char *description,
                                          const void *addressInModule);
PLATFORM_API HRESULT UnregisterInprocServer(const CLSID &clsid, const char *progId);

// The GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
PLATFORM_API std::string guidToString(const GUID &guid);

}  // namespace platform
