// The automation object base: names, arguments, conversions, failures
// reported through Invoke, reference counting and class registration.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dispatch_object.h"
#include "platform/platform.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/registry.h"

using platform::Arguments;
using platform::DispatchError;
using platform::DispatchObject;
using platform::UniqueBstr;
using platform::UniqueVariant;

namespace {

enum : DISPID { kPosition = 1, kName = 2, kMove = 3, kStall = 4, kRefuse = 5, kCrash = 6 };

// A focuser-like object: an integer and a text property, a method with two
// arguments, and members that fail in each of the ways a member can.
class Focuser : public DispatchObject {
public:
    explicit Focuser(bool *destroyed = nullptr) : destroyed_(destroyed) {}

    LONG position = 0;
    std::wstring name = L"Focuser";
    std::vector<LONG> lastMove;

protected:
    ~Focuser() override {
        if (destroyed_) *destroyed_ = true;
    }

    const std::vector<platform::DispatchMember> &members() const override {
        static const std::vector<platform::DispatchMember> table{{L"Position", kPosition}, {L"Name", kName},
                                                                  {L"Move", kMove},         {L"Stall", kStall},
                                                                  {L"Refuse", kRefuse},     {L"Crash", kCrash}};
        return table;
    }

    void invoke(DISPID id, WORD flags, const Arguments &args, VARIANT *result) override {
        switch (id) {
        case kPosition:
            if (flags & DISPATCH_PROPERTYPUT) {
                position = Arguments::toLong(args.putValue());
            } else if (flags & DISPATCH_PROPERTYGET) {
                setResult(result, position);
            } else {
                throw DispatchError::bare(DISP_E_MEMBERNOTFOUND);
            }
            return;
        case kName:
            if (flags & DISPATCH_PROPERTYPUT)
                name = Arguments::toString(args.putValue());
            else
                setResult(result, name);
            return;
        case kMove:
            lastMove.clear();
            for (UINT i = 0; i < 2; ++i) lastMove.push_back(Arguments::toLong(args.positional(i)));
            return;
        case kStall: throw DispatchError(L"The motor stalled", static_cast<HRESULT>(0x80040401));
        case kRefuse: throw DispatchError::bare(DISP_E_OVERFLOW);
        case kCrash: throw std::runtime_error("not a dispatch failure");
        }
    }

private:
    bool *destroyed_;
};

struct ReleaseDeleter {
    void operator()(IUnknown *p) const { p->Release(); }
};
using FocuserPtr = std::unique_ptr<Focuser, ReleaseDeleter>;

FocuserPtr makeFocuser(bool *destroyed = nullptr) { return FocuserPtr(new Focuser(destroyed)); }

VARIANT longValue(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

VARIANT textValue(const wchar_t *text) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(text);
    return x;
}

DISPID idOf(IDispatch *object, const wchar_t *name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 12345;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << name;
    return id;
}

HRESULT get(IDispatch *object, DISPID id, UniqueVariant &result) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, result.get(), nullptr,
                          nullptr);
}

HRESULT put(IDispatch *object, DISPID id, VARIANT value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    HRESULT hr =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    VariantClear(&value);
    return hr;
}

TEST(NamesEqualNoCase, FoldsCase) {
    struct Case {
        const wchar_t *a;
        const wchar_t *b;
        bool equal;
    } cases[] = {
        {L"Position", L"position", true}, {L"Position", L"POSITION", true}, {L"Position", L"Positio", false},
        {L"Pos", L"Position", false},     {L"", L"", true},                 {L"a", L"", false},
        {L"a_b1", L"A_B1", true},         {L"[", L"{", false},  // '[' and '{' differ by the case bit only
        {nullptr, nullptr, true},         {nullptr, L"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::namesEqualNoCase(c.a, c.b), c.equal)
            << (c.a ? "a" : "null") << " / " << (c.b ? "b" : "null");
    }
}

TEST(DispatchObject, ResolvesNamesWithoutRegardToCase) {
    FocuserPtr focuser = makeFocuser();
    EXPECT_EQ(idOf(focuser.get(), L"position"), kPosition);
    EXPECT_EQ(idOf(focuser.get(), L"NAME"), kName);

    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Move"), const_cast<LPOLESTR>(L"Speed")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(focuser->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], kMove);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    EXPECT_EQ(focuser->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST(DispatchObject, GetsAndPutsProperties) {
    FocuserPtr focuser = makeFocuser();
    UniqueVariant result;

    EXPECT_EQ(put(focuser.get(), kPosition, longValue(1200)), S_OK);
    ASSERT_EQ(get(focuser.get(), kPosition, result), S_OK);
    EXPECT_EQ(result->vt, VT_I4);
    EXPECT_EQ(result->lVal, 1200);

    // A result variant that still holds a string is cleared before reuse
    // (the sanitizer run catches the leak otherwise).
    EXPECT_EQ(put(focuser.get(), kName, textValue(L"Main focuser")), S_OK);
    ASSERT_EQ(get(focuser.get(), kName, result), S_OK);
    ASSERT_EQ(get(focuser.get(), kName, result), S_OK);
    EXPECT_EQ(result->vt, VT_BSTR);
    EXPECT_STREQ(result->bstrVal, L"Main focuser");

    // Text that holds a number is converted.
    EXPECT_EQ(put(focuser.get(), kPosition, textValue(L"850")), S_OK);
    EXPECT_EQ(focuser->position, 850);

    // No DISPPARAMS at all reads as no arguments.
    EXPECT_EQ(focuser->Invoke(kPosition, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, result.get(), nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result->lVal, 850);
}

TEST(DispatchObject, PutValueIsTheNamedArgumentOrTheOnlyOne) {
    FocuserPtr focuser = makeFocuser();

    // An unnamed single argument.
    VARIANT only = longValue(5);
    DISPPARAMS unnamed{&only, nullptr, 1, 0};
    EXPECT_EQ(focuser->Invoke(kPosition, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(focuser->position, 5);

    // An indexed put: the value is the named one, wherever it stands.
    VARIANT args[] = {longValue(1), longValue(77), longValue(2)};
    DISPID named[] = {DISPID_UNKNOWN, DISPID_PROPERTYPUT};
    DISPPARAMS indexed{args, named, 3, 2};
    EXPECT_EQ(focuser->Invoke(kPosition, IID_NULL, 0, DISPATCH_PROPERTYPUT, &indexed, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(focuser->position, 77);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(focuser->Invoke(kPosition, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
}

TEST(DispatchObject, PositionalArgumentsComeInTheCallersOrder) {
    FocuserPtr focuser = makeFocuser();

    // Move(3, 8): stored last argument first.
    VARIANT args[] = {longValue(8), longValue(3)};
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(focuser->Invoke(kMove, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(focuser->lastMove, (std::vector<LONG>{3, 8}));

    // Named arguments stand first in rgvarg and are not positional.
    VARIANT withNamed[] = {longValue(99), longValue(8), longValue(3)};
    DISPID named = 7;
    DISPPARAMS mixed{withNamed, &named, 3, 1};
    EXPECT_EQ(focuser->Invoke(kMove, IID_NULL, 0, DISPATCH_METHOD, &mixed, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(focuser->lastMove, (std::vector<LONG>{3, 8}));

    DISPPARAMS tooFew{withNamed, &named, 2, 1};
    EXPECT_EQ(focuser->Invoke(kMove, IID_NULL, 0, DISPATCH_METHOD, &tooFew, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
}

// Expected outcome of one conversion: the value, or the status it fails with.
template <typename T>
struct Outcome {
    Outcome(T v) : value(std::move(v)) {}
    Outcome(const wchar_t *text)
        requires std::is_same_v<T, std::wstring>
        : value(text) {}
    static Outcome fails(HRESULT hr) {
        Outcome o{T{}};
        o.status = hr;
        return o;
    }
    T value;
    HRESULT status = S_OK;
};

template <typename T>
void expectConversion(const char *label, const char *conversion, const Outcome<T> &expected,
                      const std::function<T()> &convert) {
    SCOPED_TRACE(std::string(label) + " -> " + conversion);
    try {
        T actual = convert();
        EXPECT_EQ(expected.status, S_OK) << "converted although it should fail";
        if (expected.status == S_OK) {
            EXPECT_EQ(actual, expected.value);
        }
    } catch (const DispatchError &e) {
        EXPECT_TRUE(e.isBare());
        EXPECT_EQ(e.scode(), expected.status);
    }
}

TEST(Arguments, ConvertsBetweenTypes) {
    const HRESULT mismatch = DISP_E_TYPEMISMATCH;
    const HRESULT overflow = DISP_E_OVERFLOW;
    auto fill = [](VARTYPE vt, auto setter) {
        return std::function<void(VARIANT &)>([vt, setter](VARIANT &v) {
            v.vt = vt;
            setter(v);
        });
    };
    static LONG byrefLong = 9;
    static VARIANT inner;
    inner.vt = VT_I4;
    inner.lVal = 7;

    struct Case {
        const char *label;
        std::function<void(VARIANT &)> make;
        Outcome<LONG> asLong;
        Outcome<double> asDouble;
        Outcome<bool> asBool;
        Outcome<std::wstring> asString;
    };
    const Case cases[] = {
        {"I2 -5", fill(VT_I2, [](VARIANT &v) { v.iVal = -5; }), -5, -5.0, true, L"-5"},
        {"I4 70000", fill(VT_I4, [](VARIANT &v) { v.lVal = 70000; }), 70000, 70000.0, true, L"70000"},
        {"UI2 65535", fill(VT_UI2, [](VARIANT &v) { v.uiVal = 65535; }), 65535, 65535.0, true, L"65535"},
        {"UI4 4000000000", fill(VT_UI4, [](VARIANT &v) { v.ulVal = 4000000000u; }), Outcome<LONG>::fails(overflow),
         4e9, true, L"4000000000"},
        {"INT 0", fill(VT_INT, [](VARIANT &v) { v.intVal = 0; }), 0, 0.0, false, L"0"},
        // Halves round to the even neighbour.
        {"R4 2.5", fill(VT_R4, [](VARIANT &v) { v.fltVal = 2.5f; }), 2, 2.5, true, L"2.5"},
        {"R8 3.5", fill(VT_R8, [](VARIANT &v) { v.dblVal = 3.5; }), 4, 3.5, true, L"3.5"},
        {"R8 -0.1", fill(VT_R8, [](VARIANT &v) { v.dblVal = -0.1; }), 0, -0.1, true, L"-0.1"},
        {"R8 1e10", fill(VT_R8, [](VARIANT &v) { v.dblVal = 1e10; }), Outcome<LONG>::fails(overflow), 1e10, true,
         L"10000000000"},
        {"BOOL true", fill(VT_BOOL, [](VARIANT &v) { v.boolVal = VARIANT_TRUE; }), -1, -1.0, true, L"True"},
        {"BOOL false", fill(VT_BOOL, [](VARIANT &v) { v.boolVal = VARIANT_FALSE; }), 0, 0.0, false, L"False"},
        {"BSTR ' 12 '", fill(VT_BSTR, [](VARIANT &v) { v.bstrVal = SysAllocString(L" 12 "); }), 12, 12.0, true,
         L" 12 "},
        {"BSTR '-1.5e1'", fill(VT_BSTR, [](VARIANT &v) { v.bstrVal = SysAllocString(L"-1.5e1"); }), -15, -15.0,
         true, L"-1.5e1"},
        {"BSTR 'true'", fill(VT_BSTR, [](VARIANT &v) { v.bstrVal = SysAllocString(L"true"); }),
         Outcome<LONG>::fails(mismatch), Outcome<double>::fails(mismatch), true, L"true"},
        {"BSTR 'FALSE'", fill(VT_BSTR, [](VARIANT &v) { v.bstrVal = SysAllocString(L"FALSE"); }),
         Outcome<LONG>::fails(mismatch), Outcome<double>::fails(mismatch), false, L"FALSE"},
        {"BSTR '12abc'", fill(VT_BSTR, [](VARIANT &v) { v.bstrVal = SysAllocString(L"12abc"); }),
         Outcome<LONG>::fails(mismatch), Outcome<double>::fails(mismatch), Outcome<bool>::fails(mismatch),
         L"12abc"},
        {"BSTR null", fill(VT_BSTR, [](VARIANT &v) { v.bstrVal = nullptr; }), Outcome<LONG>::fails(mismatch),
         Outcome<double>::fails(mismatch), Outcome<bool>::fails(mismatch), L""},
        {"EMPTY", fill(VT_EMPTY, [](VARIANT &) {}), Outcome<LONG>::fails(mismatch),
         Outcome<double>::fails(mismatch), Outcome<bool>::fails(mismatch), Outcome<std::wstring>::fails(mismatch)},
        {"DISPATCH", fill(VT_DISPATCH, [](VARIANT &v) { v.pdispVal = nullptr; }), Outcome<LONG>::fails(mismatch),
         Outcome<double>::fails(mismatch), Outcome<bool>::fails(mismatch), Outcome<std::wstring>::fails(mismatch)},
        {"BYREF VARIANT -> I4 7", fill(VT_BYREF | VT_VARIANT, [](VARIANT &v) { v.byref = &inner; }), 7, 7.0, true,
         L"7"},
        {"BYREF I4 9", fill(VT_BYREF | VT_I4, [](VARIANT &v) { v.byref = &byrefLong; }), 9, 9.0, true, L"9"},
    };
    for (const Case &c : cases) {
        UniqueVariant v;
        c.make(*v.get());
        const VARIANT &value = *v.get();
        expectConversion<LONG>(c.label, "long", c.asLong, [&] { return Arguments::toLong(value); });
        expectConversion<double>(c.label, "double", c.asDouble, [&] { return Arguments::toDouble(value); });
        expectConversion<bool>(c.label, "bool", c.asBool, [&] { return Arguments::toBool(value); });
        expectConversion<std::wstring>(c.label, "string", c.asString, [&] { return Arguments::toString(value); });
        // The byref cases point at statics that the variant does not own.
        if (value.vt & VT_BYREF) v.release();
    }
}

TEST(DispatchObject, ReportsFailures) {
    FocuserPtr focuser = makeFocuser();
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    auto call = [&](DISPID id, WORD flags, EXCEPINFO *info, REFIID riid = IID_NULL) {
        UniqueVariant result;
        return focuser->Invoke(id, riid, 0, flags, &none, result.get(), info, nullptr);
    };

    // A described failure reaches the caller in the exception record.
    EXCEPINFO info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(call(kStall, DISPATCH_METHOD, &info), DISP_E_EXCEPTION);
    UniqueBstr description(info.bstrDescription), source(info.bstrSource);
    EXPECT_STREQ(description.get(), L"The motor stalled");
    EXPECT_NE(source.get(), nullptr);
    EXPECT_EQ(info.scode, static_cast<HRESULT>(0x80040401));
    EXPECT_EQ(info.bstrHelpFile, nullptr) << "the record should be cleared before it is filled";
    EXPECT_EQ(info.pfnDeferredFillIn, nullptr);
    EXPECT_EQ(call(kStall, DISPATCH_METHOD, nullptr), DISP_E_EXCEPTION);

    // A bare status leaves the record alone.
    EXCEPINFO untouched{};
    EXPECT_EQ(call(kRefuse, DISPATCH_METHOD, &untouched), DISP_E_OVERFLOW);
    EXPECT_EQ(untouched.bstrDescription, nullptr);
    EXPECT_EQ(untouched.scode, 0);

    struct Case {
        const char *what;
        DISPID id;
        WORD flags;
        const IID &riid;
        HRESULT expected;
    } cases[] = {
        {"other C++ exception", kCrash, DISPATCH_METHOD, IID_NULL, E_FAIL},
        {"unknown member", 99, DISPATCH_PROPERTYGET, IID_NULL, DISP_E_MEMBERNOTFOUND},
        {"unsupported flag", kPosition, DISPATCH_METHOD, IID_NULL, DISP_E_MEMBERNOTFOUND},
        {"interface not IID_NULL", kPosition, DISPATCH_PROPERTYGET, IID_IDispatch, DISP_E_UNKNOWNINTERFACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXCEPINFO record{};
        EXPECT_EQ(call(c.id, c.flags, &record, c.riid), c.expected);
        EXPECT_EQ(record.bstrDescription, nullptr);
    }

    EXPECT_EQ(put(focuser.get(), kPosition, textValue(L"far")), DISP_E_TYPEMISMATCH);
}

TEST(DispatchObject, QueriesInterfacesAndTypeInfo) {
    FocuserPtr focuser = makeFocuser();
    platform::ComPtr<IUnknown> unknown;
    EXPECT_EQ(focuser->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    platform::ComPtr<IDispatch> dispatch;
    EXPECT_EQ(focuser->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
    EXPECT_EQ(dispatch.get(), static_cast<IDispatch *>(focuser.get()));

    void *stream = &stream;
    EXPECT_EQ(focuser->QueryInterface(IID_IStream, &stream), E_NOINTERFACE);
    EXPECT_EQ(stream, nullptr);

    UINT count = 99;
    EXPECT_EQ(focuser->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo *typeInfo = reinterpret_cast<ITypeInfo *>(&count);
    EXPECT_EQ(focuser->GetTypeInfo(0, 0, &typeInfo), E_NOTIMPL);
    EXPECT_EQ(typeInfo, nullptr);
}

TEST(DispatchObject, DeletesItselfAtTheLastRelease) {
    bool destroyed = false;
    Focuser *focuser = new Focuser(&destroyed);
    IDispatch *dispatch = nullptr;
    ASSERT_EQ(focuser->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch)), S_OK);
    EXPECT_EQ(dispatch->AddRef(), 3u);
    EXPECT_EQ(dispatch->Release(), 2u);
    EXPECT_EQ(dispatch->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(focuser->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(DispatchObject, CountsReferencesFromManyThreads) {
    bool destroyed = false;
    Focuser *focuser = new Focuser(&destroyed);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 20000; ++i) {
                focuser->AddRef();
                focuser->Release();
            }
        });
    }
    go = true;
    for (std::thread &t : threads) t.join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(focuser->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

// ---- Registration ----

const CLSID kDirectClsid = {0x5A1E0C7B, 0x3D2F, 0x4E61, {0x9B, 0x0A, 0x17, 0xC4, 0x28, 0x6E, 0xD3, 0x51}};
const char kDirectProgId[] = "PlatformTest.DispatchDirect";

// The value `name` (null: the default value) of HKCR\<path>, or nothing
// when the key is missing.
std::optional<std::string> classesValue(const std::string &path, const char *name = nullptr) {
    platform::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    char data[4096] = {};
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(data), &size) != ERROR_SUCCESS)
        return std::string("<no such value>");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << path;
    EXPECT_TRUE(size > 0 && data[size - 1] == '\0') << path << ": stored without its terminator";
    return std::string(data);
}

std::string programPath() {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath("/proc/self/exe", nullptr), &std::free);
    return resolved ? resolved.get() : "";
}

TEST(Registration, FormatsGuids) {
    EXPECT_EQ(platform::guidToString(kDirectClsid), "{5A1E0C7B-3D2F-4E61-9B0A-17C4286ED351}");
    EXPECT_EQ(platform::guidToString(GUID{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Registration, WritesAndRemovesTheClassKeys) {
    static int anchor;  // an address inside this program
    const std::string clsid = platform::guidToString(kDirectClsid);
    const std::string classKey = "CLSID\\" + clsid;

    ASSERT_EQ(platform::RegisterInprocServer(kDirectClsid, kDirectProgId, "Direct registration", &anchor), S_OK);
    struct Expected {
        std::string key;
        std::string value;
        const char *name = nullptr;   // the default value
    } written[] = {
        {kDirectProgId, "Direct registration"},
        {std::string(kDirectProgId) + "\\CLSID", clsid},
        {classKey, "Direct registration"},
        {classKey + "\\ProgID", kDirectProgId},
        {classKey + "\\InprocServer32", programPath()},
        {classKey + "\\InprocServer32", "Both", "ThreadingModel"},
    };
    for (const Expected &e : written) EXPECT_EQ(classesValue(e.key, e.name), e.value) << e.key;

    CLSID fromProgId{};
    EXPECT_EQ(CLSIDFromProgID(L"PlatformTest.DispatchDirect", &fromProgId), S_OK);
    EXPECT_TRUE(fromProgId == kDirectClsid);

    ASSERT_EQ(platform::UnregisterInprocServer(kDirectClsid, kDirectProgId), S_OK);
    for (const Expected &e : written) EXPECT_EQ(classesValue(e.key, e.name), std::nullopt) << e.key;
    // Removing what is not there is no failure.
    EXPECT_EQ(platform::UnregisterInprocServer(kDirectClsid, kDirectProgId), S_OK);
}

}  // namespace
