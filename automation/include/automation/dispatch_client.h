// Late-bound access to one automation object created by ProgID.
//
// The object's IDispatch is held only in marshalled form, in a stream: every
// access takes the interface out in the calling thread and at once puts a
// fresh marshalled copy back, so each access works with an interface valid
// in its own thread, whichever host thread it runs on. A private mutex
// guards only that hand-over; name lookup and the call run outside it.
//
// Thread safety: the exception record, error text and held exception are not
// guarded; one access at a time per client (the camera object's own lock
// serialises every use of its client).
//
// Failures throw std::runtime_error (a std::exception) carrying a text:
// "Com/Ole interface not found: <ProgID>" when creation fails,
// "Forcibly Disconnected from Com/Ole Interface" when the interface or the
// member is missing, the driver's own description (or the text of what it
// threw), or the system text for the status ("Unknown exception" when there
// is none). Whatever a driver throws, standard exception or not, becomes one
// of these.
#pragma once

#include <memory>
#include <stdexcept>

#include "platform/oleauto.h"
#include "platform/sync.h"

// The stream that carries the marshalled interface between accesses:
// closing it takes the interface out and releases it.
struct MarshalledDispatchTraits {
    using Handle = IStream *;
    static constexpr Handle invalid() noexcept { return nullptr; }
    static void close(Handle stream) noexcept;
};
using UniqueMarshalledDispatch = platform::UniqueResource<MarshalledDispatchTraits>;

class CDispatchClient {
public:
    explicit CDispatchClient(const wchar_t *progId);
    ~CDispatchClient();
    CDispatchClient(const CDispatchClient &) = delete;
    CDispatchClient &operator=(const CDispatchClient &) = delete;

    // An interface valid in the calling thread, or null; the caller releases it.
    IDispatch *GetDispatch();
    // E_POINTER when dispatch is null.
    static HRESULT GetDispID(const wchar_t *name, IDispatch *dispatch, DISPID &id);

    void GetProperty(const wchar_t *name, VARIANT &result);
    void PutProperty(const wchar_t *name, const VARIANT &value);
    void CallMethod(const wchar_t *name, DISPPARAMS &params);

    // Replaces the held exception and returns it; the caller throws a copy.
    std::runtime_error &SetError(const wchar_t *description, HRESULT status);

    // A value of another type is converted as automation clients convert
    // it (numbers of other widths, numeric text; real to integer rounds half
    // to even); one that cannot be fails the access.
    void GetInt(const wchar_t *name, int32_t &value);
    void GetShort(const wchar_t *name, int16_t &value);
    void GetBool(const wchar_t *name, bool &value);
    void GetDouble(const wchar_t *name, double &value);
    void PutInt(const wchar_t *name, int32_t value);
    void PutBool(const wchar_t *name, bool value);
    void PutDouble(const wchar_t *name, double value);
    void PutString(const wchar_t *name, const char *value);
    void Call(const wchar_t *name);

    // The text of the last failure, or null.
    const char *LastErrorText() const { return m_errorText.get(); }
    // The status of the last failure: the driver's own code (EXCEPINFO
    // scode) when it raised an exception, else the invoke's status
    // (DISP_E_MEMBERNOTFOUND for a member the driver does not have). For
    // clients that must tell "not implemented" from other failures.
    HRESULT LastFailure() const { return m_lastFailure; }

protected:
    // Member names are looked up and invoked in the invariant locale.
    static constexpr LCID kInvariantLocale = 127;

    // Clears the exception record; subclasses that invoke members themselves
    // (the chooser) start each call from a clean record.
    EXCEPINFO &ClearedExceptionRecord();
    // Runs one invoke through the hand-over and throws on failure.
    void Access(const wchar_t *name, WORD flags, DISPPARAMS &params, VARIANT *result);

private:
    // Brings a value read from the driver to the type a getter answers, as
    // automation clients do; a value that cannot be converted fails the
    // access with the platform's text for the reason.
    void ConvertResult(VARIANT &value, VARTYPE type);

    // Destroyed in reverse order: the interface is released last.
    UniqueMarshalledDispatch m_stream;
    platform::UniqueHandle m_mutex;
    std::unique_ptr<char[]> m_errorText;
    std::unique_ptr<std::runtime_error> m_exception;
    CLSID m_clsid{};
    platform::UniqueExcepInfo m_excepInfo;
    HRESULT m_lastFailure = S_OK;
};
