// The colour enabler against a fake host object: the two property writes it
// makes, what it answers when the host refuses them, and that the host's
// object never outlives a call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "test_environment.h"
#include "fake_host_camera.h"
#include "platform/platform.h"
#include "platform/library.h"
#include "registry_snapshot.h"
#include "tincture/tincture.h"

namespace {

using host_fake::ColourSwitchCalls;
using host_fake::HostCall;
using host_fake::HostLog;
using host_fake::HostRegistration;

class TinctureTest : public fake::ComTest {
protected:
    std::shared_ptr<HostLog> log_ = std::make_shared<HostLog>();
};

// Tincture's component-server entries, taken from the library by name: on
// 32-bit Windows the names their declarations decorate (DllGetClassObject@12)
// are exported by the system's ole32 as well, which the linker would bind
// the calls to instead.
struct ServerEntries {
    platform::UniqueLibrary library{LoadLibraryA("Tincture")};
    template <typename Entry>
    Entry Find(const char *name) const {
        return reinterpret_cast<Entry>(GetProcAddress(library.get(), name));
    }
    decltype(&DllGetClassObject) getClassObject = Find<decltype(&DllGetClassObject)>("DllGetClassObject");
    decltype(&DllCanUnloadNow) canUnloadNow = Find<decltype(&DllCanUnloadNow)>("DllCanUnloadNow");
    decltype(&DllRegisterServer) registerServer = Find<decltype(&DllRegisterServer)>("DllRegisterServer");
};

TEST_F(TinctureTest, HostObjectNotRegisteredAnswersClassNotRegistered) {
    EXPECT_EQ(TinctureCCD(0), REGDB_E_CLASSNOTREG);
}

TEST_F(TinctureTest, WritesTheSlotThenItsColourSettingAndAnswersWhatTheHostDid) {
    const std::vector<HostCall> slot0 = ColourSwitchCalls(0);
    const std::vector<HostCall> selectOnly{slot0.front()};
    struct Case {
        const char *name;
        std::function<void(HostLog &)> script;
        int whichCcd;
        int result;
        std::vector<HostCall> calls;
        int creationAttempts;
    };
    const Case cases[] = {
        {"imager accepted", [](HostLog &) {}, 0, 0, slot0, 1},
        {"guider accepted", [](HostLog &) {}, 1, 0, ColourSwitchCalls(1), 1},
        {"index passed on unchecked", [](HostLog &) {}, 7, 0, ColourSwitchCalls(7), 1},
        {"slot write rejected", [](HostLog &h) { h.Reject(23, DISP_E_MEMBERNOTFOUND); }, 0,
         TINCTURE_ERR_AUTOMATION, selectOnly, 1},
        {"slot write raises", [](HostLog &h) { h.Raise(23, L"No such camera"); }, 0, TINCTURE_ERR_AUTOMATION,
         selectOnly, 1},
        {"setting write rejected", [](HostLog &h) { h.Reject(25, E_FAIL); }, 0, TINCTURE_ERR_AUTOMATION, slot0,
         1},
        {"setting write raises", [](HostLog &h) { h.Raise(25, L"Setting is read-only"); }, 0,
         TINCTURE_ERR_AUTOMATION, slot0, 1},
        {"creation refused", [](HostLog &h) { h.FailCreation(E_OUTOFMEMORY, 1); }, 0, E_OUTOFMEMORY, {}, 1},
        // A refused context is asked for once more without the remote server.
        {"creation refused once as invalid", [](HostLog &h) { h.FailCreation(E_INVALIDARG, 1); }, 0, 0, slot0, 2},
        {"creation refused twice as invalid", [](HostLog &h) { h.FailCreation(E_INVALIDARG, 2); }, 0,
         E_INVALIDARG, {}, 2},
        {"no IDispatch", [](HostLog &h) { h.RefuseDispatch(); }, 0, E_NOINTERFACE, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<HostLog>();
        c.script(*log);
        {
            HostRegistration host(log);
            EXPECT_EQ(TinctureCCD(c.whichCcd), c.result);
        }
        EXPECT_EQ(log->Calls(), c.calls);
        EXPECT_EQ(log->CreationAttempts(), c.creationAttempts);
        EXPECT_EQ(log->Alive(), 0) << "the host's object was not released";
    }
}

TEST_F(TinctureTest, CreatesTheHostObjectAfreshForEveryCall) {
    HostRegistration host(log_);
    ASSERT_EQ(TinctureCCD(0), 0);
    ASSERT_EQ(TinctureCCD(1), 0);
    EXPECT_EQ(log_->Created(), 2);
    EXPECT_EQ(log_->Alive(), 0);
}

TEST_F(TinctureTest, ServesNoClasses) {
    const ServerEntries tincture;
    ASSERT_TRUE(tincture.getClassObject && tincture.canUnloadNow);
    const CLSID someClass{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char *name;
        CLSID clsid;
        IID iid;
    };
    const Case cases[] = {
        {"null class, class factory", CLSID_NULL, IID_IClassFactory},
        {"some class, class factory", someClass, IID_IClassFactory},
        {"some class, IUnknown", someClass, IID_IUnknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *object = &object;  // anything but null
        EXPECT_EQ(tincture.getClassObject(c.clsid, c.iid, &object), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(tincture.getClassObject(someClass, IID_IClassFactory, nullptr), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(tincture.canUnloadNow(), S_OK);
}

TEST_F(TinctureTest, RegistrationWritesNothing) {
    fake::WriteString("Software\\Classes\\Unrelated.Thing\\CLSID", nullptr, "{00000000-0000-0000-0000-000000000001}");
    const ServerEntries tincture;
    ASSERT_TRUE(tincture.registerServer);
    const std::string before = fake::RegistrySnapshot();
    EXPECT_EQ(tincture.registerServer(), S_OK);
    EXPECT_EQ(fake::RegistrySnapshot(), before);
}

// The plug-in binds the library this way: bare name, entry by ordinal.
TEST_F(TinctureTest, ReachableByBareNameAndOrdinal) {
    platform::UniqueLibrary library(LoadLibraryA("Tincture"));
    ASSERT_TRUE(library);

    struct Entry {
        WORD ordinal;
        const char *name;
    };
    for (const Entry &e : {Entry{50, "TinctureCCD"}, Entry{51, "DllCanUnloadNow"}, Entry{52, "DllGetClassObject"},
                           Entry{53, "DllRegisterServer"}}) {
        SCOPED_TRACE(e.name);
        FARPROC byOrdinal = GetProcAddress(library.get(), MAKEINTRESOURCEA(e.ordinal));
        ASSERT_NE(byOrdinal, nullptr);
        EXPECT_EQ(byOrdinal, GetProcAddress(library.get(), e.name));
    }

    auto colourEnabler = reinterpret_cast<int (*)(int)>(GetProcAddress(library.get(), MAKEINTRESOURCEA(50)));
    HostRegistration host(log_);
    EXPECT_EQ(colourEnabler(1), 0);
    EXPECT_EQ(log_->Calls(), ColourSwitchCalls(1));
    EXPECT_EQ(log_->Alive(), 0);
}

}  // namespace
