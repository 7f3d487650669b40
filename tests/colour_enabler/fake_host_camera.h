// A stand-in for the host program's automation object "CCDSoft.Camera".
// The colour enabler reaches its members by dispatch identifier alone, so
// this fake records every Invoke exactly as it arrives (identifier, flags,
// locale, each argument's type and position, the named arguments) rather
// than by member name. It can refuse to be created, refuse IDispatch, reject
// a call with a bare status or raise an exception from it, and it counts
// references so a test can tell that every object it handed out was
// released again.
//
// Thread safety: the script and the record share one mutex.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/oleauto.h"

namespace host_fake {

struct HostArgument {
    VARTYPE type;
    std::wstring value;  // VT_I4 in decimal, VT_BSTR as its text, else empty
    bool operator==(const HostArgument &) const = default;
};

struct HostCall {
    DISPID id = 0;
    bool nullInterfaceId = false;  // riid was IID_NULL
    LCID locale = 0;
    WORD flags = 0;
    std::vector<HostArgument> arguments;  // rgvarg order: position 0 first
    std::vector<DISPID> named;
    bool resultRequested = false;
    bool exceptionRecord = false;
    bool argumentErrorIndex = false;
    bool operator==(const HostCall &) const = default;
};
void PrintTo(const HostCall &call, std::ostream *out);

// The two property writes that switch the colour-CCD setting of slot
// whichCcd on, exactly as the host expects them.
std::vector<HostCall> ColourSwitchCalls(int whichCcd);

class HostLog {
public:
    // The next `times` creations fail with status.
    void FailCreation(HRESULT status, int times);
    // Objects answer E_NOINTERFACE when asked for IDispatch.
    void RefuseDispatch();
    // Calls of id fail with a bare status.
    void Reject(DISPID id, HRESULT status);
    // Calls of id fail with DISP_E_EXCEPTION and a filled exception record.
    void Raise(DISPID id, const std::wstring &description);

    std::vector<HostCall> Calls() const;
    int CreationAttempts() const;
    int Created() const;
    int Alive() const;

    // Called by the fake's class object and instances.
    HRESULT OnCreate();
    bool DispatchRefused() const;
    HRESULT OnInvoke(DISPID id, REFIID riid, LCID locale, WORD flags, const DISPPARAMS *params, VARIANT *result,
                     EXCEPINFO *record, UINT *argError);
    void OnDestroyed();

private:
    mutable std::mutex mutex_;
    HRESULT createStatus_ = S_OK;
    int createFailures_ = 0;
    bool refuseDispatch_ = false;
    std::map<DISPID, HRESULT> rejected_;
    std::map<DISPID, std::wstring> raised_;
    std::vector<HostCall> calls_;
    int attempts_ = 0;
    int created_ = 0;
    int alive_ = 0;
};

// Publishes a class object for "CCDSoft.Camera" in this process and names
// its class identifier under HKCR\CCDSoft.Camera\CLSID in the current
// registry; revoked when destroyed. Every instance reports to log.
class HostRegistration {
public:
    explicit HostRegistration(std::shared_ptr<HostLog> log);
    ~HostRegistration();
    HostRegistration(const HostRegistration &) = delete;
    HostRegistration &operator=(const HostRegistration &) = delete;

private:
    DWORD cookie_ = 0;
};

}  // namespace host_fake
