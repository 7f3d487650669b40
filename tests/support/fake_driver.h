// A scriptable automation object for tests, registered under a ProgID of the
// test's choosing. It records every access in order, answers configured
// values (of any type), fails any member on demand (with a description, a
// bare status, or by throwing, a standard exception or not), can lack a
// member, and can report Connected late or never.
//
// Thread safety: the script and the record are guarded by one mutex; the
// object may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/oleauto.h"

namespace fake {

// One recorded argument: its type and its value as text ("1391", "-1",
// "0.5", "Camera"); arrays and interfaces as their type only.
struct Argument {
    VARTYPE type;
    std::wstring value;
    bool operator==(const Argument &) const = default;
};

struct Access {
    std::wstring member;
    WORD flags;                      // DISPATCH_METHOD / PROPERTYGET / PROPERTYPUT
    std::vector<Argument> arguments;  // in rgvarg order (last argument first)
    std::vector<DISPID> named;
};

// What a member does instead of answering.
enum class Thrown {
    None,      // returns the status (with the description in the record)
    Standard,  // throws a std::runtime_error carrying the description
    Foreign,   // throws an object that is no std::exception
};

struct Failure {
    HRESULT status;
    std::wstring description;  // empty: a bare status, nothing in the record
    Thrown thrown = Thrown::None;
    WORD flags = 0;  // only accesses with these dispatch flags fail; 0: every access
};

// What Thrown::Foreign throws.
struct ForeignFault {
    int code;
};

class Script {
public:
    // Values answered by property reads; property writes replace them.
    void Set(const std::wstring &member, LONG value);
    void SetShort(const std::wstring &member, SHORT value);
    void SetBool(const std::wstring &member, bool value);
    void SetDouble(const std::wstring &member, double value);
    void SetString(const std::wstring &member, const std::wstring &value);
    // Answers reads of member by calling make (e.g. to build an image array).
    void SetProducer(const std::wstring &member, std::function<void(VARIANT &)> make);
    // Method results (e.g. the chooser's Choose).
    void SetMethodResult(const std::wstring &member, std::function<void(const DISPPARAMS &, VARIANT &)> make);

    void Fail(const std::wstring &member, HRESULT status, const std::wstring &description = L"");
    // Fails only the next `times` accesses of member.
    void FailTimes(const std::wstring &member, int times, HRESULT status, const std::wstring &description = L"");
    // The general form: every matching access of member fails this way.
    void Inject(const std::wstring &member, Failure failure);
    void ClearFailure(const std::wstring &member);
    // Undoes Fail, Inject, Remove and SetProducer for member: it answers its
    // stored value again.
    void Cure(const std::wstring &member);
    void Remove(const std::wstring &member);  // lookups of member fail with DISP_E_UNKNOWNNAME

    // Connected reads true only after this many reads following a write of
    // true; -1 never.
    void SetConnectReads(int reads);

    // A whole camera that links: chip 1391 x 1039, every capability, bins 4.
    void DefaultCamera();

    std::vector<Access> Accesses() const;
    std::vector<std::wstring> Members() const;  // the member of each access, in order
    void ClearAccesses();
    int Count(const std::wstring &member, WORD flags) const;
    int InstancesCreated() const { return created_; }
    int InstancesAlive() const { return alive_; }

    // Called by the object.
    HRESULT Lookup(const wchar_t *name, DISPID &id);
    HRESULT Invoke(DISPID id, WORD flags, const DISPPARAMS *params, VARIANT *result, EXCEPINFO *record);
    void Created() { ++created_, ++alive_; }
    void Destroyed() { --alive_; }

private:
    void Store(const std::wstring &member, VARIANT value);
    DISPID IdOf(const std::wstring &member);
    mutable std::mutex mutex_;
    std::vector<std::wstring> names_;  // DISPID = index + 1
    std::map<std::wstring, VARIANT> values_;
    std::map<std::wstring, std::function<void(VARIANT &)>> producers_;
    std::map<std::wstring, std::function<void(const DISPPARAMS &, VARIANT &)>> methods_;
    std::map<std::wstring, std::pair<Failure, int>> failures_;  // times left; -1 always
    std::set<std::wstring> removed_;
    std::vector<Access> accesses_;
    int connectReads_ = 0;
    int readsSinceConnect_ = 0;
    std::atomic<int> created_{0};
    std::atomic<int> alive_{0};

public:
    ~Script();
};

// Registers a class object for progId (process-local) whose instances all
// follow script; HKCR\<progId>\CLSID is written to the current registry.
// Revoked when the returned registration is destroyed.
class Registration {
public:
    Registration(const std::wstring &progId, std::shared_ptr<Script> script);
    ~Registration();
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;
    const CLSID &Clsid() const { return clsid_; }

private:
    CLSID clsid_{};
    DWORD cookie_ = 0;
};

std::string Narrow(const std::wstring &text);

}  // namespace fake
