// The component model: identifiers as text, per-thread initialisation,
// activation of classes registered in the process or as in-process servers
// in the registry, and interfaces handed from one thread to another.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/com.h"
#include "platform/com_object.h"
#include "platform/registry.h"
#include "registry_scratch.h"
#include "test_server.h"

namespace {

using platform::ComInit;
using platform::ComPtr;
using platform::UniqueRegKey;

// {A3C1F0E2-5B7D-4E19-8C26-0D4F9B1A7E63}
constexpr CLSID kLocalClass = {0xA3C1F0E2, 0x5B7D, 0x4E19, {0x8C, 0x26, 0x0D, 0x4F, 0x9B, 0x1A, 0x7E, 0x63}};
// {00000000-1111-2222-3333-444444444444}: registered nowhere.
constexpr CLSID kNowhere = {0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

constexpr LONG kLocalAnswer = 7;

// Lives on the test's stack; its count shows who still holds it.
class CountedThing final : public platform::ComObject<ITestThing, IID_ITestThing> {
public:
    HRESULT Answer(LONG *value) override {
        *value = kLocalAnswer;
        return S_OK;
    }

private:
    void lastReleased() override {}
};

// A class object the test registers itself; it hands out its one thing.
class LocalFactory final : public platform::ComObject<IClassFactory, IID_IClassFactory> {
public:
    explicit LocalFactory(CountedThing &thing) : thing_(thing) {}
    HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return thing_.QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    void lastReleased() override {}
    CountedThing &thing_;
};

std::string guidText(const GUID &guid) {
    wchar_t wide[39];
    if (StringFromGUID2(guid, wide, 39) != 39) return "";
    return std::string(wide, wide + 38);
}

std::string binDir() {
    const char *dir = std::getenv("VANTRY_BIN_DIR");
    return dir ? dir : ".";
}

std::string serverPath() { return binDir() + "/" TEST_SERVER_FILE; }

// Writes the default value of root\path as text, with or without its zero.
void writeDefault(HKEY root, const std::string &path, const std::string &text, bool terminator = true) {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                             static_cast<DWORD>(text.size() + (terminator ? 1 : 0))),
              ERROR_SUCCESS);
}

void registerServer(const CLSID &clsid, const std::string &path) {
    writeDefault(HKEY_CLASSES_ROOT, "CLSID\\" + guidText(clsid) + "\\InprocServer32", path);
}

// Runs `body` on a thread of its own and waits for it.
template <typename F>
void onOtherThread(F &&body) {
    std::thread(std::forward<F>(body)).join();
}

class ComTest : public ::testing::Test {
protected:
    vantry_test::ScratchRegistry store_;
    ComInit init_;
};

// ---------------------------------------------------------------- identifiers

TEST(ComGuid, KnownInterfacesAsText) {
    const std::pair<const IID *, const char *> known[] = {
        {&IID_NULL, "{00000000-0000-0000-0000-000000000000}"},
        {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {&IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
        {&IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
        {&IID_IStream, "{0000000C-0000-0000-C000-000000000046}"},
        {&CLSID_TestServerThing, "{6B1E2C74-3F0A-4D5B-9E21-8A7C3D9F1E05}"},
    };
    for (auto [iid, text] : known) EXPECT_EQ(guidText(*iid), text);

    wchar_t small[38];
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, small, 38), 0) << "no room for the terminator";
}

TEST(ComGuid, ParsesEitherCaseAndRejectsAnythingElse) {
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(L"{6b1e2c74-3f0a-4d5b-9e21-8a7c3d9f1e05}", &parsed), S_OK);
    EXPECT_EQ(parsed, CLSID_TestServerThing);
    ASSERT_EQ(CLSIDFromString(L"{A3C1F0E2-5B7D-4E19-8C26-0D4F9B1A7E63}", &parsed), S_OK);
    EXPECT_EQ(parsed, kLocalClass);

    for (const wchar_t *bad : {
             L"",
             L"6B1E2C74-3F0A-4D5B-9E21-8A7C3D9F1E05",     // no braces
             L"{6B1E2C74-3F0A-4D5B-9E21-8A7C3D9F1E0}",    // one digit short
             L"{6B1E2C74-3F0A-4D5B-9E21-8A7C3D9F1E055}",  // one too many
             L"{6B1E2C74-3F0A-4D5B-9E21-8A7C3D9F1E05}x",
             L"{6B1E2C74-3F0A-4D5B-9E218-A7C3D9F1E05}",   // dash misplaced
             L"{6B1E2C7G-3F0A-4D5B-9E21-8A7C3D9F1E05}",   // not hex
             L"{6B1E2C74-3F0A-4D5B-9E21-8A7C3D9F1E\u00e9}",
         }) {
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << ::testing::PrintToString(std::wstring(bad));
    }
}

TEST_F(ComTest, ProgIdsResolveThroughTheClassesRoot) {
    const std::string local = guidText(kLocalClass);
    writeDefault(HKEY_CLASSES_ROOT, "Vantry.Test.Plain\\CLSID", local);
    writeDefault(HKEY_CLASSES_ROOT, "Vantry.Test.Unterminated\\CLSID", local, false);
    writeDefault(HKEY_CLASSES_ROOT, "Vantry.Test.Garbled\\CLSID", "{not-a-class}");
    writeDefault(HKEY_CLASSES_ROOT, "Vantry.Test.NoClsid", "A ProgID without its CLSID key");
    writeDefault(HKEY_LOCAL_MACHINE, "Software\\Classes\\Vantry.Test.Both\\CLSID", guidText(kNowhere));
    writeDefault(HKEY_CURRENT_USER, "Software\\Classes\\Vantry.Test.Both\\CLSID", local);

    struct Case {
        const wchar_t *progId;
        HRESULT status;
        CLSID clsid;
    };
    const Case cases[] = {
        {L"Vantry.Test.Plain", S_OK, kLocalClass},
        {L"vantry.test.plain", S_OK, kLocalClass},
        {L"Vantry.Test.Unterminated", S_OK, kLocalClass},
        {L"Vantry.Test.Both", S_OK, kLocalClass},  // the user's registration wins
        {L"{6B1E2C74-3F0A-4D5B-9E21-8A7C3D9F1E05}", S_OK, CLSID_TestServerThing},
        {L"Vantry.Test.Unknown", CO_E_CLASSSTRING, CLSID_NULL},
        {L"Vantry.Test.Garbled", CO_E_CLASSSTRING, CLSID_NULL},
        {L"Vantry.Test.NoClsid", CO_E_CLASSSTRING, CLSID_NULL},
        {L"Vantry.Test.Plain\\CLSID", CO_E_CLASSSTRING, CLSID_NULL},
        {L"", CO_E_CLASSSTRING, CLSID_NULL},
        {L"{6B1E2C74-broken}", CO_E_CLASSSTRING, CLSID_NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.progId)));
        CLSID clsid = kNowhere;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.status);
        if (c.status == S_OK) {
            EXPECT_EQ(clsid, c.clsid);
        }
    }
}

// ---------------------------------------------------------------- initialisation

TEST_F(ComTest, InitialisationIsCountedPerThreadAndGuardsActivationAndMarshalling) {
    CountedThing thing;
    onOtherThread([&] {
        void *object = reinterpret_cast<void *>(1);
        EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(CoGetClassObject(kLocalClass, CLSCTX_ALL, nullptr, IID_IClassFactory, &object), CO_E_NOTINITIALIZED);
        IStream *stream = nullptr;
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITestThing, &thing, &stream), CO_E_NOTINITIALIZED);
        EXPECT_EQ(stream, nullptr);

        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        CoUninitialize();
        EXPECT_EQ(CoGetClassObject(kNowhere, CLSCTX_ALL, nullptr, IID_IClassFactory, &object), REGDB_E_CLASSNOTREG)
            << "still initialised once";
        CoUninitialize();
        EXPECT_EQ(CoGetClassObject(kNowhere, CLSCTX_ALL, nullptr, IID_IClassFactory, &object), CO_E_NOTINITIALIZED);
        CoUninitialize();  // one too many changes nothing
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "counting starts over";
        CoUninitialize();
    });
    EXPECT_EQ(thing.references(), 1u);
}

// ---------------------------------------------------------------- activation

TEST_F(ComTest, ClassRegisteredInTheProcessIsCreatedByProgIdOnAnotherThread) {
    CountedThing thing;
    LocalFactory factory(thing);
    writeDefault(HKEY_CLASSES_ROOT, "Vantry.Test.Local\\CLSID", guidText(kLocalClass));
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kLocalClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_EQ(factory.references(), 2u);

    onOtherThread([&] {
        ComInit init;
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(L"Vantry.Test.Local", &clsid), S_OK);
        ComPtr<ITestThing> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, object.put_void()), S_OK);
        LONG answer = 0;
        ASSERT_EQ(object->Answer(&answer), S_OK);
        EXPECT_EQ(answer, kLocalAnswer);
        // Registered in the process, so found whatever the context asks for.
        ComPtr<IClassFactory> same;
        EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, same.put_void()), S_OK);
        EXPECT_EQ(same.get(), &factory);
    });
    EXPECT_EQ(thing.references(), 1u);
    EXPECT_EQ(factory.references(), 2u);

    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.references(), 1u);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    void *object = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
}

TEST_F(ComTest, SingleUseClassObjectIsHandedOutOnce) {
    CountedThing thing;
    LocalFactory factory(thing);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kLocalClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
    ComPtr<IUnknown> first;
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, first.put_void()), S_OK);
    ComPtr<IUnknown> second;
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, second.put_void()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    first.reset();
    EXPECT_EQ(factory.references(), 1u);
    EXPECT_EQ(thing.references(), 1u);
}

TEST_F(ComTest, InProcessServerIsLoadedFromTheRegistry) {
    registerServer(CLSID_TestServerThing, serverPath());
    for (int round = 0; round < 2; ++round) {  // the second time from the loaded library
        ComPtr<ITestThing> object;
        ASSERT_EQ(CoCreateInstance(CLSID_TestServerThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing,
                                   object.put_void()),
                  S_OK);
        LONG answer = 0;
        ASSERT_EQ(object->Answer(&answer), S_OK);
        EXPECT_EQ(answer, kServerAnswer);
    }
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestServerThing, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.put_void()),
              S_OK);
    ComPtr<ITestThing> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestThing, object.put_void()), S_OK);
    object.reset();
    factory.reset();

    // Kept for the rest of the process, whoever still holds its objects.
    void *loaded = dlopen(serverPath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded) dlclose(loaded);
}

TEST_F(ComTest, ThreadsLoadingTheSameServerAtOnceShareIt) {
    // A spelling of the path no other test uses, so that the threads below
    // race to load it first.
    registerServer(CLSID_TestServerThing, binDir() + "/./" TEST_SERVER_FILE);
    constexpr int kThreads = 4;
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<LONG> answers(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &results, &answers] {
            ComInit init;
            ComPtr<ITestThing> object;
            results[t] = CoCreateInstance(CLSID_TestServerThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing,
                                          object.put_void());
            if (object) object->Answer(&answers[t]);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_THAT(results, ::testing::Each(S_OK));
    EXPECT_THAT(answers, ::testing::Each(kServerAnswer));
}

TEST_F(ComTest, ActivationFailures) {
    // {...-000000000001..4}: classes registered badly in one way each.
    auto numbered = [](uint8_t n) {
        CLSID c = kNowhere;
        c.Data4[7] = n;
        return c;
    };
    const CLSID missingFile = numbered(1), noEntry = numbered(2), notServed = numbered(3), server = numbered(4);
    registerServer(missingFile, binDir() + "/libvantry_no_such_server.so");
    registerServer(noEntry, binDir() + "/libplatform.so");  // a library without DllGetClassObject
    registerServer(notServed, serverPath());               // loads, but the server has no such class
    registerServer(server, serverPath());

    struct Case {
        const char *label;
        CLSID clsid;
        DWORD context;
        HRESULT status;
    };
    const Case cases[] = {
        {"registered nowhere", kNowhere, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {"library missing", missingFile, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", noEntry, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {"server lacks the class", notServed, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE},
        {"in-process not asked for", server, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        void *object = reinterpret_cast<void *>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, &object), c.status);
        EXPECT_EQ(object, nullptr);
        object = reinterpret_cast<void *>(1);
        EXPECT_EQ(CoGetClassObject(c.clsid, c.context, nullptr, IID_IClassFactory, &object), c.status);
        EXPECT_EQ(object, nullptr);
    }
}

TEST(ComOleRun, RunsAnyObject) {
    CountedThing thing;
    EXPECT_EQ(OleRun(&thing), S_OK);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
    EXPECT_EQ(thing.references(), 1u);
}

// ---------------------------------------------------------------- marshalling

TEST_F(ComTest, InterfaceMarshalledOnOneThreadIsTheSameObjectOnAnother) {
    CountedThing thing;
    IStream *stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITestThing, &thing, &stream), S_OK);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(thing.references(), 2u) << "the stream holds one reference";
    EXPECT_EQ(stream->Read(nullptr, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream->Write(nullptr, 0, nullptr), E_NOTIMPL);

    onOtherThread([&] {
        ComInit init;
        ComPtr<ITestThing> object;
        ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_ITestThing, object.put_void()), S_OK);
        EXPECT_EQ(object.get(), static_cast<ITestThing *>(&thing));
        EXPECT_EQ(thing.references(), 2u) << "the stream's reference went with it";
        LONG answer = 0;
        EXPECT_EQ(object->Answer(&answer), S_OK);
    });
    EXPECT_EQ(thing.references(), 1u);
}

TEST_F(ComTest, UnmarshallingConsumesTheStreamEvenWhenItFails) {
    CountedThing thing;
    struct Case {
        const char *label;
        bool initialise;
        const IID *iid;
        HRESULT status;
    };
    const Case cases[] = {
        {"thread not initialised", false, &IID_ITestThing, CO_E_NOTINITIALIZED},
        {"interface not supported", true, &IID_IDispatch, E_NOINTERFACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        IStream *stream = nullptr;
        ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, &thing, &stream), S_OK);
        onOtherThread([&] {
            std::optional<ComInit> init;
            if (c.initialise) init.emplace();
            void *object = reinterpret_cast<void *>(1);
            EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, *c.iid, &object), c.status);
            EXPECT_EQ(object, nullptr);
        });
        EXPECT_EQ(thing.references(), 1u) << "the stream and its reference are gone";
    }
    void *object = nullptr;
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(nullptr, IID_IUnknown, &object), E_INVALIDARG);
}

TEST_F(ComTest, MarshallingAnInterfaceTheObjectLacksFails) {
    CountedThing thing;
    IStream *stream = reinterpret_cast<IStream *>(1);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &thing, &stream), E_NOINTERFACE);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, nullptr, &stream), E_INVALIDARG);
    EXPECT_EQ(thing.references(), 1u);
}

}  // namespace
