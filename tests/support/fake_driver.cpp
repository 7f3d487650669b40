/*
 * Implements a scriptable IDispatch fake: each Object made by a registered class factory forwards
 * name lookup and invocation to one shared Script and reports its creation and destruction to it.
 * Script gives each member a DISPID equal to its position plus one the first time a setter names
 * it. On Invoke it records the access, then applies, in this order, a scripted failure, a property
 * write, a method callback, a producer or a stored value. Registration gives each script a
 * process-local class object under a fresh CLSID and writes that CLSID under the ProgID in the
 * registry.
 */
#include "fake_driver.h"
#include "variants.h"

#include <cwchar>
#include <sstream>
#include <stdexcept>

#include "platform/com_object.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace fake {

namespace {

// Only the five scalar and string types get a value; any other type, such as arrays or interfaces,
// yields an empty string. VT_BOOL prints the raw boolVal, so true shows as -1.
std::wstring Describe(const VARIANT &v) {
    std::wostringstream out;
    switch (v.vt) {
        case VT_I2: out << v.iVal; break;
        case VT_I4: out << v.lVal; break;
        case VT_R8: out << v.dblVal; break;
        case VT_BOOL: out << v.boolVal; break;
        case VT_BSTR: out << (v.bstrVal ? v.bstrVal : L""); break;
        default: break;
    }
    return out.str();
}

class Object final : public platform::ComObject<IDispatch, IID_IDispatch> {
public:
    // Created here and Destroyed in the destructor keep the script's instance counts in step with
    // the objects that exist.
    explicit Object(std::shared_ptr<Script> script) : script_(std::move(script)) { script_->Created(); }
    // Reports no type information, so callers have to resolve names through GetIDsOfNames.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
        // Only one name per call is accepted; asking for argument names as well returns
        // E_INVALIDARG.
        if (count != 1) return E_INVALIDARG;
        return script_->Lookup(names[0], ids[0]);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                                     EXCEPINFO *record, UINT *) override {
        return script_->Invoke(id, flags, params, result, record);
    }

private:
    ~Object() override { script_->Destroyed(); }
    std::shared_ptr<Script> script_;
};

// Each object it makes runs the same script.
struct MakeObject {
    std::shared_ptr<Script> script;
    Object *operator()() const { return new Object(script); }
};
using Factory = platform::ComFactory<Object, MakeObject>;

// Incremented once per registration, so each Registration in the process gets a distinct CLSID.
std::atomic<uint32_t> NextClassNumber{1};

}  // namespace

// Keeps characters below 128 and turns every other character into '?', so L"Zürich" gives
// "Z?rich".
std::string Narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c < 128 ? c : '?');
    return out;
}

Script::~Script() {
    // Frees whatever each stored VARIANT owns, such as the strings from SetString.
    for (auto &entry : values_) VariantClear(&entry.second);
}

// Runs a linear search, and each caller already holds mutex_. A new name is appended, so the first
// member named gets DISPID 1 and an ID never changes while the script lives.
DISPID Script::IdOf(const std::wstring &member) {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == member) return static_cast<DISPID>(i + 1);
    names_.push_back(member);
    return static_cast<DISPID>(names_.size());
}

// Takes the value over; the member's earlier value is freed.
void Script::Store(const std::wstring &member, VARIANT value) {
    std::lock_guard lock(mutex_);
    // operator[] value-initialises a new member's VARIANT as empty, so clearing it does nothing.
    // The incoming value is then taken over without a copy.
    VARIANT &v = values_[member];
    VariantClear(&v);
    v = value;
    IdOf(member);
}

void Script::Set(const std::wstring &member, LONG value) { Store(member, testsupport::longArg(value)); }

void Script::SetShort(const std::wstring &member, SHORT value) { Store(member, testsupport::shortArg(value)); }

void Script::SetBool(const std::wstring &member, bool value) { Store(member, testsupport::boolArg(value)); }

void Script::SetDouble(const std::wstring &member, double value) { Store(member, testsupport::doubleArg(value)); }

void Script::SetString(const std::wstring &member, const std::wstring &value) {
    Store(member, testsupport::textArg(value.c_str()));
}

void Script::SetProducer(const std::wstring &member, std::function<void(VARIANT &)> make) {
    std::lock_guard lock(mutex_);
    producers_[member] = std::move(make);
    IdOf(member);
}

void Script::SetMethodResult(const std::wstring &member, std::function<void(const DISPPARAMS &, VARIANT &)> make) {
    std::lock_guard lock(mutex_);
    methods_[member] = std::move(make);
    IdOf(member);
}

void Script::Fail(const std::wstring &member, HRESULT status, const std::wstring &description) {
    // A count of -1 keeps the failure until it is cleared.
    FailTimes(member, -1, status, description);
}

void Script::FailTimes(const std::wstring &member, int times, HRESULT status, const std::wstring &description) {
    std::lock_guard lock(mutex_);
    // Replaces any failure already set for member; flags 0 makes every kind of access fail.
    failures_[member] = {Failure{status, description, Thrown::None, 0}, times};
    IdOf(member);
}

void Script::Inject(const std::wstring &member, Failure failure) {
    std::lock_guard lock(mutex_);
    failures_[member] = {std::move(failure), -1};
    IdOf(member);
}

// Stored values and method results stay, so member answers them again. Removing the name from
// removed_ lets Lookup find it once more.
void Script::Cure(const std::wstring &member) {
    std::lock_guard lock(mutex_);
    failures_.erase(member);
    removed_.erase(member);
    producers_.erase(member);
}

void Script::ClearFailure(const std::wstring &member) {
    std::lock_guard lock(mutex_);
    failures_.erase(member);
}

void Script::Remove(const std::wstring &member) {
    std::lock_guard lock(mutex_);
    // The name keeps its DISPID and only Lookup hides it, so a DISPID obtained earlier still
    // reaches Invoke.
    removed_.insert(member);
}

void Script::SetConnectReads(int reads) {
    std::lock_guard lock(mutex_);
    // A negative value keeps Connected reading false forever; see the read path in Invoke.
    connectReads_ = reads;
}

// Starts disconnected. Each listed method gets a callback that leaves the result untouched, so
// calling it succeeds.
void Script::DefaultCamera() {
    SetBool(L"Connected", false);
    Set(L"CameraXSize", 1391);
    Set(L"CameraYSize", 1039);
    for (const wchar_t *capability : {L"CanSetCCDTemperature", L"CanGetCoolerPower", L"HasShutter",
                                      L"CanAbortExposure", L"CanStopExposure", L"CanPulseGuide"})
        SetBool(capability, true);
    SetShort(L"MaxBinX", 4);
    SetShort(L"MaxBinY", 4);
    Set(L"MaxADU", 65535);
    SetShort(L"CameraState", 0);
    SetBool(L"ImageReady", false);
    SetBool(L"CoolerOn", false);
    SetDouble(L"CCDTemperature", 20.0);
    SetDouble(L"SetCCDTemperature", 0.0);
    SetDouble(L"CoolerPower", 0.0);
    for (const wchar_t *member : {L"BinX", L"BinY", L"StartX", L"StartY", L"NumX", L"NumY"}) Set(member, 0);
    for (const wchar_t *method :
         {L"StartExposure", L"StopExposure", L"AbortExposure", L"PulseGuide", L"SetupDialog"})
        SetMethodResult(method, [](const DISPPARAMS &, VARIANT &) {});
}

std::vector<Access> Script::Accesses() const {
    std::lock_guard lock(mutex_);
    return accesses_;
}

std::vector<std::wstring> Script::Members() const {
    std::lock_guard lock(mutex_);
    std::vector<std::wstring> members;
    for (const Access &a : accesses_) members.push_back(a.member);
    return members;
}

void Script::ClearAccesses() {
    std::lock_guard lock(mutex_);
    accesses_.clear();
}

// Counts only exact flag matches: an access made with DISPATCH_METHOD | DISPATCH_PROPERTYGET is
// not counted under DISPATCH_METHOD alone.
int Script::Count(const std::wstring &member, WORD flags) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Access &a : accesses_)
        if (a.member == member && a.flags == flags) ++n;
    return n;
}

HRESULT Script::Lookup(const wchar_t *name, DISPID &id) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < names_.size(); ++i) {
        // Names compare exactly, case included, and removed names are skipped.
        if (names_[i] == name && !removed_.count(names_[i])) {
            id = static_cast<DISPID>(i + 1);
            return S_OK;
        }
    }
    id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT Script::Invoke(DISPID id, WORD flags, const DISPPARAMS *params, VARIANT *result, EXCEPINFO *record) {
    std::function<void(VARIANT &)> producer;
    std::function<void(const DISPPARAMS &, VARIANT &)> method;
    {
        std::lock_guard lock(mutex_);
        // Valid DISPIDs run from 1 to names_.size(), matching IdOf.
        if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
        const std::wstring member = names_[id - 1];

        // Every access with a valid DISPID is recorded before any failure applies, so failed calls
        // appear in Accesses too.
        Access access{member, flags, {}, {}};
        if (params) {
            for (UINT i = 0; i < params->cArgs; ++i)
                access.arguments.push_back({params->rgvarg[i].vt, Describe(params->rgvarg[i])});
            for (UINT i = 0; i < params->cNamedArgs; ++i) access.named.push_back(params->rgdispidNamedArgs[i]);
        }
        accesses_.push_back(access);

        auto failure = failures_.find(member);
        // A failure with flags 0 matches every access; otherwise its flags must equal the access's
        // flags exactly.
        if (failure != failures_.end() && (failure->second.first.flags == 0 || failure->second.first.flags == flags)) {
            Failure f = failure->second.first;
            // The Failure is copied first because a counted failure's entry is erased on its last
            // use; a count of -1 never reaches zero. For example, FailTimes(m, 2, ...) fails two
            // matching accesses, and then the entry is gone.
            if (failure->second.second > 0 && --failure->second.second == 0) failures_.erase(failure);
            // The throws leave through lock_guard, so the mutex is released and the access stays
            // recorded.
            if (f.thrown == Thrown::Standard) throw std::runtime_error(Narrow(f.description));
            if (f.thrown == Thrown::Foreign) throw ForeignFault{static_cast<int>(f.status)};
            // An empty description returns the bare status. Otherwise the status goes into the
            // EXCEPINFO and the call returns DISP_E_EXCEPTION; with no record, the caller sees
            // only DISP_E_EXCEPTION.
            if (f.description.empty()) return f.status;
            if (record) {
                record->scode = f.status;
                record->bstrDescription = SysAllocString(f.description.c_str());
                record->bstrSource = SysAllocString(L"Fake driver");
            }
            return DISP_E_EXCEPTION;
        }

        // A put stores a copy of the first rgvarg entry. A member that has a producer keeps
        // answering reads from the producer.
        if (flags & DISPATCH_PROPERTYPUT) {
            if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
            VARIANT &stored = values_[member];
            VariantCopy(&stored, &params->rgvarg[0]);
            // Any write to Connected, true or false, restarts the count of reads.
            if (member == L"Connected") readsSinceConnect_ = 0;
            return S_OK;
        }
        // Only SetMethodResult makes a member callable as a method; a stored value or producer
        // does not.
        if (flags & DISPATCH_METHOD) {
            auto m = methods_.find(member);
            if (m == methods_.end()) return DISP_E_MEMBERNOTFOUND;
            method = m->second;
        } else {
            auto p = producers_.find(member);
            if (p != producers_.end()) {
                producer = p->second;
            } else {
                auto v = values_.find(member);
                if (v == values_.end()) return DISP_E_MEMBERNOTFOUND;
                if (result) {
                    VariantCopy(result, &v->second);
                    // Reads without a result pointer are not counted. With SetConnectReads(2),
                    // after a write of true reads 1 and 2 give false and read 3 gives true. With
                    // 0, the first read is already true; with -1, every read is false.
                    if (member == L"Connected" && v->second.boolVal) {
                        // Late or never: the driver takes a while to report itself.
                        ++readsSinceConnect_;
                        if (connectReads_ < 0 || readsSinceConnect_ <= connectReads_) result->boolVal = VARIANT_FALSE;
                    }
                }
                return S_OK;
            }
        }
    }
    // User code runs outside the lock: a producer may call back into the script.
    VARIANT scratch;
    VariantInit(&scratch);
    // With no result pointer, the callback writes into scratch, which is cleared afterwards; with
    // no params, it sees an empty DISPPARAMS.
    if (method) method(params ? *params : DISPPARAMS{nullptr, nullptr, 0, 0}, result ? *result : scratch);
    if (producer) producer(result ? *result : scratch);
    VariantClear(&scratch);
    return S_OK;
}

Registration::Registration(const std::wstring &progId, std::shared_ptr<Script> script) {
    // Only the first field varies, taken from the counter, so each registration in the process
    // gets its own CLSID.
    clsid_ = CLSID{0x7e570000u + NextClassNumber++, 0x1234, 0x5678, {0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78}};
    IClassFactory *factory = new Factory(MakeObject{std::move(script)});
    CoRegisterClassObject(clsid_, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    // Drops the local reference after registering the class object for this process.
    factory->Release();

    wchar_t text[64];
    // The braced text form of a CLSID is 38 characters plus the terminator, which fits in 64.
    StringFromGUID2(clsid_, text, 64);
    std::string clsidText = Narrow(text);
    std::string path = Narrow(progId) + "\\CLSID";
    platform::UniqueRegKey key;
    // Writes the default value of HKCR\<progId>\CLSID, with the terminating null counted in the
    // size. If the key cannot be created, the write is silently skipped.
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) ==
        ERROR_SUCCESS)
        RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(clsidText.c_str()),
                       static_cast<DWORD>(clsidText.size() + 1));
}

// Revokes the class object; the registry entry written in the constructor stays.
Registration::~Registration() { CoRevokeClassObject(cookie_); }

}  // namespace fake
