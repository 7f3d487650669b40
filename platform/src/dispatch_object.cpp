// The automation object base: member lookup, argument conversion and the
// translation of C++ failures into Invoke's status and exception record.
#include "platform/dispatch_object.h"

#include <cxxabi.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <typeinfo>

#include "platform/library.h"
#include "platform/registry.h"

namespace platform {

namespace {

wchar_t foldCase(wchar_t c) {
    if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

[[noreturn]] void typeMismatch() { throw DispatchError::bare(DISP_E_TYPEMISMATCH); }
[[noreturn]] void overflow() { throw DispatchError::bare(DISP_E_OVERFLOW); }

// A by-reference variant argument stands for the variant it points to.
const VARIANT &unwrap(const VARIANT &v) {
    if (v.vt == (VT_BYREF | VT_VARIANT)) {
        if (!v.byref) typeMismatch();
        return *static_cast<const VARIANT *>(v.byref);
    }
    return v;
}

// The numeric value of a variant that holds a number or a boolean (true is
// -1, as the platform has it). Other types answer false.
template <typename T>
T readScalar(const VARIANT &v) {
    if (v.vt & VT_BYREF) {
        if (!v.byref) typeMismatch();
        return *static_cast<const T *>(v.byref);
    }
    T value;
    std::memcpy(&value, &v.llVal, sizeof value);
    return value;
}

bool numericValue(const VARIANT &v, double &out) {
    switch (v.vt & ~VT_BYREF) {
    case VT_I1: out = readScalar<CHAR>(v); return true;
    case VT_UI1: out = readScalar<BYTE>(v); return true;
    case VT_I2: out = readScalar<SHORT>(v); return true;
    case VT_UI2: out = readScalar<USHORT>(v); return true;
    case VT_I4: out = readScalar<LONG>(v); return true;
    case VT_UI4: out = readScalar<ULONG>(v); return true;
    case VT_INT: out = readScalar<INT>(v); return true;
    case VT_UINT: out = readScalar<UINT>(v); return true;
    case VT_R4: out = readScalar<FLOAT>(v); return true;
    case VT_R8: out = readScalar<DOUBLE>(v); return true;
    case VT_BOOL: out = readScalar<VARIANT_BOOL>(v) ? -1.0 : 0.0; return true;
    default: return false;
    }
}

std::wstring bstrText(const VARIANT &v) {
    BSTR s = readScalar<BSTR>(v);
    return s ? std::wstring(s, SysStringLen(s)) : std::wstring();
}

bool isText(const VARIANT &v) { return (v.vt & ~VT_BYREF) == VT_BSTR; }

std::wstring trimmed(const std::wstring &text) {
    size_t first = 0, last = text.size();
    while (first < last && std::iswspace(static_cast<wint_t>(text[first]))) ++first;
    while (last > first && std::iswspace(static_cast<wint_t>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// Numbers in text are written the same way whatever the locale: digits, an
// optional sign, point and exponent.
bool parseNumber(const std::wstring &text, double &out) {
    std::wstring t = trimmed(text);
    std::string narrow;
    for (wchar_t c : t) {
        if (c >= 0x80) return false;
        narrow.push_back(static_cast<char>(c));
    }
    const char *begin = narrow.data();
    const char *end = begin + narrow.size();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

double numberOf(const VARIANT &v) {
    double d = 0;
    if (numericValue(v, d)) return d;
    if (isText(v) && parseNumber(bstrText(v), d)) return d;
    typeMismatch();
}

template <typename T>
std::wstring shortestText(T value) {
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) typeMismatch();
    return std::wstring(buffer, ptr);
}

// Whole numbers are written out in full while every digit is exact, as a
// person would write them ("10000000000", not "1e+10"); other values in the
// fewest digits that read back the same.
template <typename T>
std::wstring realText(T value) {
    if (std::isfinite(value) && std::nearbyint(value) == value && std::fabs(value) < 1e15)
        return shortestText(static_cast<long long>(value));
    return shortestText(value);
}

// The C++ name of the object's class, for EXCEPINFO's source.
std::wstring className(const std::type_info &type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    const char *name = (status == 0 && demangled) ? demangled.get() : type.name();
    return std::wstring(name, name + std::strlen(name));
}

BSTR allocString(const std::wstring &s) {
    BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

}  // namespace

bool namesEqualNoCase(const wchar_t *a, const wchar_t *b) {
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b) {
        // Member names are nearly always ASCII and most differ at once.
        if (*a == *b) continue;
        if (foldCase(*a) != foldCase(*b)) return false;
    }
    return *a == *b;
}

// ---- Arguments ----

const VARIANT &Arguments::putValue() const {
    if (params_.rgdispidNamedArgs && params_.rgvarg) {
        for (UINT i = 0; i < params_.cNamedArgs && i < params_.cArgs; ++i)
            if (params_.rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) return params_.rgvarg[i];
    }
    if (params_.cArgs >= 1 && params_.rgvarg) return params_.rgvarg[0];
    throw DispatchError::bare(DISP_E_BADPARAMCOUNT);
}

const VARIANT &Arguments::positional(UINT index) const {
    // Named arguments come first in rgvarg; the positional ones follow in
    // reverse order.
    UINT named = params_.cNamedArgs < params_.cArgs ? params_.cNamedArgs : params_.cArgs;
    UINT unnamed = params_.cArgs - named;
    if (index >= unnamed || !params_.rgvarg) throw DispatchError::bare(DISP_E_BADPARAMCOUNT);
    return params_.rgvarg[params_.cArgs - 1 - index];
}

LONG Arguments::toLong(const VARIANT &value) {
    const VARIANT &v = unwrap(value);
    double d = numberOf(v);
    // Halves go to the even neighbour, as the platform rounds.
    double rounded = std::nearbyint(d);
    if (!(rounded >= std::numeric_limits<LONG>::min() && rounded <= std::numeric_limits<LONG>::max())) overflow();
    return static_cast<LONG>(rounded);
}

double Arguments::toDouble(const VARIANT &value) { return numberOf(unwrap(value)); }

bool Arguments::toBool(const VARIANT &value) {
    const VARIANT &v = unwrap(value);
    double d = 0;
    if (numericValue(v, d)) return d != 0;
    if (isText(v)) {
        std::wstring text = trimmed(bstrText(v));
        if (namesEqualNoCase(text.c_str(), L"true")) return true;
        if (namesEqualNoCase(text.c_str(), L"false")) return false;
        if (parseNumber(text, d)) return d != 0;
    }
    typeMismatch();
}

std::wstring Arguments::toString(const VARIANT &value) {
    const VARIANT &v = unwrap(value);
    switch (v.vt & ~VT_BYREF) {
    case VT_BSTR: return bstrText(v);
    case VT_BOOL: return readScalar<VARIANT_BOOL>(v) ? L"True" : L"False";
    case VT_R4: return realText(readScalar<FLOAT>(v));
    case VT_R8: return realText(readScalar<DOUBLE>(v));
    default: break;
    }
    double d = 0;
    if (!numericValue(v, d)) typeMismatch();
    // Every remaining type is an integer of at most 32 bits, exact in a double.
    return shortestText(static_cast<long long>(d));
}

// ---- DispatchObject ----


HRESULT STDMETHODCALLTYPE DispatchObject::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *ppv = static_cast<IDispatch *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DispatchObject::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG STDMETHODCALLTYPE DispatchObject::Release() {
    ULONG remaining = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) delete this;
    return remaining;
}

HRESULT STDMETHODCALLTYPE DispatchObject::GetTypeInfoCount(UINT *pctinfo) {
    if (!pctinfo) return E_INVALIDARG;
    *pctinfo = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo **ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

// Names folded to lower case, as namesEqualNoCase compares them, in an
// open-addressed table of a power-of-two size. A name is folded in one pass,
// its slot is the low bits of a hash of a few of its folded characters: no
// division, one comparison of a name that is there.
struct DispatchObject::MemberIndex {
    // Longer names are looked up by a scan of the table.
    static constexpr size_t kLongestFolded = 64;

    struct Slot {
        const std::wstring *name = nullptr;   // null: empty slot
        DISPID id = DISPID_UNKNOWN;
    };
    std::vector<std::wstring> folded;
    std::vector<Slot> slots;
    size_t mask = 0;
    std::vector<DISPID> ids;   // sorted

    // The length and three folded characters (first, middle, last), mixed
    // by one multiplication: member names of one object rarely agree in all
    // four, and a chain of one multiplication per character was most of a
    // lookup's time. Names that do agree share a probe sequence, which the
    // comparison of whole names settles.
    static uint64_t hashOf(const wchar_t *folded, size_t length) {
        uint64_t key = length;
        if (length > 0) {
            key |= uint64_t{static_cast<uint16_t>(folded[0])} << 16;
            key |= uint64_t{static_cast<uint16_t>(folded[length / 2])} << 32;
            key |= uint64_t{static_cast<uint16_t>(folded[length - 1])} << 48;
        }
        const uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
        return mixed ^ (mixed >> 32);
    }

    // Member names are short: a loop the compiler keeps inline costs less
    // than the library's comparison behind its call.
    static bool sameName(const std::wstring &have, std::wstring_view wanted) {
        if (have.size() != wanted.size()) return false;
        for (size_t i = 0; i < wanted.size(); ++i)
            if (have[i] != wanted[i]) return false;
        return true;
    }

    explicit MemberIndex(const std::vector<DispatchMember> &members) : table(members) {
        folded.reserve(table.size());
        for (const DispatchMember &m : table) {
            std::wstring name = m.name ? m.name : L"";
            for (wchar_t &c : name) c = foldCase(c);
            folded.push_back(std::move(name));
        }
        size_t size = 8;
        while (size < table.size() * 2) size *= 2;   // at most half full
        slots.resize(size);
        mask = size - 1;
        // The first of two members whose names fold alike wins, as in a scan.
        for (size_t i = 0; i < table.size(); ++i) {
            const uint64_t hash = hashOf(folded[i].data(), folded[i].size());
            for (size_t at = hash & mask;; at = (at + 1) & mask) {
                if (!slots[at].name) {
                    slots[at] = {&folded[i], table[i].id};
                    break;
                }
                if (*slots[at].name == folded[i]) break;
            }
        }
        for (const DispatchMember &m : table) ids.push_back(m.id);
        std::sort(ids.begin(), ids.end());
    }

    // members() answers the same table for the object's whole life, so the
    // index keeps it: a lookup makes no virtual call for it.
    const std::vector<DispatchMember> &table;

    DISPID find(const wchar_t *name) const {
        if (!name) return DISPID_UNKNOWN;
        wchar_t buffer[kLongestFolded];
        size_t length = 0;
        for (; name[length]; ++length) {
            if (length == kLongestFolded) {
                for (const DispatchMember &m : table)
                    if (namesEqualNoCase(m.name, name)) return m.id;
                return DISPID_UNKNOWN;
            }
            buffer[length] = foldCase(name[length]);
        }
        const std::wstring_view wanted(buffer, length);
        for (size_t at = hashOf(buffer, length) & mask;; at = (at + 1) & mask) {
            const Slot &slot = slots[at];
            if (!slot.name) return DISPID_UNKNOWN;
            if (sameName(*slot.name, wanted)) return slot.id;
        }
    }

    bool has(DISPID id) const { return std::binary_search(ids.begin(), ids.end(), id); }
};

const DispatchObject::MemberIndex &DispatchObject::memberIndex() const {
    // Once built, the index is read without the once-flag's call (which
    // costs a thread-local look-up each time); the release store below
    // publishes a whole index.
    if (const MemberIndex *built = std::atomic_ref<const MemberIndex *>(index_).load(std::memory_order_acquire))
        return *built;
    std::call_once(indexOnce_, [this] {
        std::atomic_ref<const MemberIndex *>(index_).store(new MemberIndex(members()), std::memory_order_release);
    });
    return *index_;
}

DispatchObject::~DispatchObject() { delete index_; }

HRESULT STDMETHODCALLTYPE DispatchObject::GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID,
                                                        DISPID *rgDispId) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (cNames > 0 && (!rgszNames || !rgDispId)) return E_INVALIDARG;
    try {
        const MemberIndex &index = memberIndex();
        HRESULT hr = S_OK;
        for (UINT i = 0; i < cNames; ++i) {
            rgDispId[i] = index.find(rgszNames[i]);
            if (rgDispId[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

namespace {
std::atomic<DispatchCallWatcher> callWatcher{nullptr};
}  // namespace

DispatchCallWatcher SetDispatchCallWatcher(DispatchCallWatcher watcher) { return callWatcher.exchange(watcher); }

HRESULT STDMETHODCALLTYPE DispatchObject::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                                 DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                                                 UINT *) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const DispatchCallWatcher watcher = callWatcher.load();
    if (!watcher) return invokeMember(dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo);

    // The failure's text is wanted even when the caller asked for none.
    EXCEPINFO ownFailure{};
    EXCEPINFO *failure = pExcepInfo ? pExcepInfo : &ownFailure;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT status = invokeMember(dispIdMember, wFlags, pDispParams, pVarResult, failure);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    try {
        const wchar_t *member = nullptr;
        for (const DispatchMember &m : members())
            if (m.id == dispIdMember) member = m.name;
        const std::wstring name = className(typeid(*this));
        const DispatchCall call{name.c_str(), member, wFlags, pDispParams, pVarResult, status,
                                status == DISP_E_EXCEPTION ? failure->bstrDescription : nullptr, seconds, this};
        watcher(call);
    } catch (...) {
        // A log that cannot be written must not change the call's outcome.
    }
    if (failure == &ownFailure) {
        SysFreeString(ownFailure.bstrDescription);
        SysFreeString(ownFailure.bstrSource);
        SysFreeString(ownFailure.bstrHelpFile);
    }
    return status;
}

HRESULT DispatchObject::invokeMember(DISPID dispIdMember, WORD wFlags, DISPPARAMS *pDispParams, VARIANT *pVarResult,
                                     EXCEPINFO *pExcepInfo) {
    try {
        if (!memberIndex().has(dispIdMember)) return DISP_E_MEMBERNOTFOUND;

        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Arguments args(pDispParams ? *pDispParams : none);
        invoke(dispIdMember, wFlags, args, pVarResult);
        return S_OK;
    } catch (const DispatchError &e) {
        if (e.isBare()) return e.scode();
        if (pExcepInfo) {
            std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
            try {
                pExcepInfo->bstrDescription = allocString(e.description());
                pExcepInfo->bstrSource = allocString(className(typeid(*this)));
            } catch (...) {
                // The record goes out with what fitted; the status still tells.
            }
            // A failure reported with a success code would read as no failure.
            pExcepInfo->scode = FAILED(e.scode()) ? e.scode() : E_FAIL;
        }
        return DISP_E_EXCEPTION;
    } catch (...) {
        return E_FAIL;
    }
}

void DispatchObject::setResult(VARIANT *result, LONG value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = value;
}

void DispatchObject::setResultShort(VARIANT *result, SHORT value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_I2;
    result->iVal = value;
}

void DispatchObject::setResult(VARIANT *result, double value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_R8;
    result->dblVal = value;
}

void DispatchObject::setResultBool(VARIANT *result, bool value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_BOOL;
    result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void DispatchObject::setResult(VARIANT *result, const std::wstring &value) {
    if (!result) return;
    BSTR text = allocString(value);
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = text;
}

// ---- Registration of in-process servers ----

namespace {

// Sets the value `name` (null: the default value) of HKCR\<path>, created
// when missing, to `text`, stored with its terminating zero.
bool setClassesValue(const std::string &path, const char *name, const std::string &text) {
    UniqueRegKey key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool setClassesDefault(const std::string &path, const std::string &text) {
    return setClassesValue(path, nullptr, text);
}

bool modulePath(const void *addressInModule, std::string &path) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(addressInModule), &module))
        return false;
    std::vector<char> buffer(4096);
    for (;;) {
        DWORD n = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return false;
        if (n < buffer.size()) {
            path.assign(buffer.data(), n);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool hasProgId(const char *progId) { return progId && progId[0] != '\0'; }

}  // namespace

HRESULT RegisterInprocServer(const CLSID &clsid, const char *progId, const char *description,
                             const void *addressInModule) {
    try {
        std::string path;
        if (!modulePath(addressInModule, path)) return SELFREG_E_CLASS;
        const std::string clsidText = guidToString(clsid);
        const std::string classKey = "CLSID\\" + clsidText;
        const std::string text = description ? description : "";
        bool ok = true;
        if (hasProgId(progId)) {
            ok = ok && setClassesDefault(progId, text);
            ok = ok && setClassesDefault(std::string(progId) + "\\CLSID", clsidText);
        }
        ok = ok && setClassesDefault(classKey, text);
        if (hasProgId(progId)) ok = ok && setClassesDefault(classKey + "\\ProgID", progId);
        ok = ok && setClassesDefault(classKey + "\\InprocServer32", path);
        // Objects built on DispatchObject are free-threaded: a client in any
        // apartment calls them directly, without a proxy.
        ok = ok && setClassesValue(classKey + "\\InprocServer32", "ThreadingModel", "Both");
        if (!ok) {
            // Half a registration would send activation to a class that
            // cannot be found or loaded.
            UnregisterInprocServer(clsid, progId);
            return SELFREG_E_CLASS;
        }
        return S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT UnregisterInprocServer(const CLSID &clsid, const char *progId) {
    try {
        const std::string classKey = "CLSID\\" + guidToString(clsid);
        std::vector<std::string> keys{classKey + "\\InprocServer32", classKey + "\\ProgID", classKey};
        if (hasProgId(progId)) {
            keys.push_back(std::string(progId) + "\\CLSID");
            keys.push_back(progId);
        }
        HRESULT hr = S_OK;
        for (const std::string &key : keys) {
            LSTATUS status = RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) hr = SELFREG_E_CLASS;
        }
        return hr;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

std::string guidToString(const GUID &guid) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

}  // namespace platform
