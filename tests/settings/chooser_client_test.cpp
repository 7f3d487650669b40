// The chooser client against a scripted "DriverHelper.Chooser": what it
// hands the chooser, and what becomes of the caller's identifier.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "fake_driver.h"
#include "test_environment.h"
#include "automation/chooser_client.h"
#include "platform/platform.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "scripted_chooser.h"

namespace {

using settings_test::AnswerChoose;
using settings_test::ScriptedChooser;

// Adds nothing to the fixture, so every test runs with the component model set up by
// fake::ComTest.
class ChooserClientTest : public fake::ComTest {};

TEST_F(ChooserClientTest, HandsTheCallersIdentifierOverAndTakesACopyOfThePick) {
    struct Case {
        const char *name;
        // nullopt makes progId a null BSTR rather than an empty one.
        std::optional<std::wstring> current;  // nullopt: no string at all
        std::wstring picked;
    };
    const Case cases[] = {
        {"stored identifier", L"ASCOM.Simulator.Camera", L"ASCOM.Other.Camera"},
        {"the current driver picked again", L"ASCOM.Simulator.Camera", L"ASCOM.Simulator.Camera"},
        {"empty identifier", L"", L"ASCOM.Simulator.Camera"},
        {"no identifier", std::nullopt, L"ASCOM.Simulator.Camera"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // AnswerChoose stores here the BSTR pointer that Choose received, so the test can compare
        // it by identity.
        BSTR handed = nullptr;
        ScriptedChooser chooser([&](fake::Script &s) { AnswerChoose(s, c.picked, &handed); });
        BSTR progId = c.current ? SysAllocString(c.current->c_str()) : nullptr;
        // Kept to check that the chooser got this very string, not a copy with the same text.
        const BSTR original = progId;
        bool picked = false;
        {
            // Scoped so that the client's destructor runs before the release checks below.
            CChooserClient client;
            picked = client.Choose("Camera", progId);
        }
        // Takes ownership of whatever progId holds now, so the new string is freed when the case
        // ends.
        platform::UniqueBstr owned(progId);
        EXPECT_TRUE(picked);
        EXPECT_EQ(handed, original) << "the chooser must get the caller's own string";
        ASSERT_NE(progId, nullptr);
        // Uses the BSTR's stored length rather than its first zero, so the whole returned string
        // is compared.
        EXPECT_EQ(std::wstring(progId, SysStringLen(progId)), c.picked);

        const std::vector<fake::Access> accesses = chooser.script->Accesses();
        // Exactly two accesses, in order: a property put of DeviceType, then a call to Choose.
        ASSERT_EQ(accesses.size(), 2u);
        EXPECT_EQ(accesses[0].member, L"DeviceType");
        EXPECT_EQ(accesses[0].flags, DISPATCH_PROPERTYPUT);
        EXPECT_EQ(accesses[0].arguments, (std::vector<fake::Argument>{{VT_BSTR, L"Camera"}}));
        EXPECT_EQ(accesses[1].member, L"Choose");
        EXPECT_EQ(accesses[1].flags, DISPATCH_METHOD);
        // A null identifier reaches the chooser as an empty string.
        EXPECT_EQ(accesses[1].arguments, (std::vector<fake::Argument>{{VT_BSTR, c.current.value_or(L"")}}));
        EXPECT_TRUE(accesses[1].named.empty());
        // The chooser is released once the client is gone.
        EXPECT_EQ(chooser.script->InstancesAlive(), 0) << "the chooser was not released";
    }
}

// Each case below ends without a usable pick: an empty answer, a result that is not text, a
// missing member, or a failure with or without an error message.
TEST_F(ChooserClientTest, NoPickAnswersFalseAndLeavesTheCallersIdentifier) {
    struct Case {
        const char *name;
        std::function<void(fake::Script &)> script;
    };
    const Case cases[] = {
        {"cancelled: empty answer", [](fake::Script &s) { AnswerChoose(s, L""); }},
        {"answer that is not text",
         [](fake::Script &s) { s.SetMethodResult(L"Choose", [](const DISPPARAMS &, VARIANT &) {}); }},
        {"no Choose member", [](fake::Script &s) { s.Remove(L"Choose"); }},
        {"Choose fails", [](fake::Script &s) { s.Fail(L"Choose", E_FAIL); }},
        {"Choose raises", [](fake::Script &s) { s.Fail(L"Choose", E_FAIL, L"Chooser crashed"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChooser chooser(c.script);

        // progId aliases the owned string. The pointer must come back unchanged, neither freed nor
        // replaced.
        platform::UniqueBstr stored(L"ASCOM.Simulator.Camera");
        BSTR progId = stored.get();
        {
            CChooserClient client;
            EXPECT_FALSE(client.Choose("Camera", progId));
        }
        EXPECT_EQ(progId, stored.get());
        EXPECT_EQ(std::wstring(progId), L"ASCOM.Simulator.Camera");
        EXPECT_EQ(chooser.script->InstancesAlive(), 0);
    }
}

TEST_F(ChooserClientTest, FailedDeviceTypeWriteThrowsAndNeverOpensTheChooser) {
    struct Case {
        const char *name;
        std::function<void(fake::Script &)> script;
        const char *text;
    };
    // Each case names the exception text expected from its failed write of DeviceType.
    const Case cases[] = {
        {"no DeviceType member", [](fake::Script &s) { s.Remove(L"DeviceType"); },
         "Forcibly Disconnected from Com/Ole Interface"},
        {"DeviceType write raises", [](fake::Script &s) { s.Fail(L"DeviceType", E_FAIL, L"Unknown device type"); },
         "Unknown device type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChooser chooser(c.script);

        platform::UniqueBstr stored(L"ASCOM.Simulator.Camera");
        BSTR progId = stored.get();
        {
            CChooserClient client;
            try {
                client.Choose("Camera", progId);
                // Reached only if Choose returned normally.
                ADD_FAILURE() << "no exception";
            } catch (const std::exception &failure) {
                EXPECT_STREQ(failure.what(), c.text);
            }
        }
        EXPECT_EQ(progId, stored.get());
        // Choose is never called once writing DeviceType has failed.
        EXPECT_EQ(chooser.script->Count(L"Choose", DISPATCH_METHOD), 0);
        EXPECT_EQ(chooser.script->InstancesAlive(), 0);
    }
}

TEST(ChooserClientCreation, ChooserNotRegisteredThrowsInterfaceNotFound) {
    // The fresh registry has no chooser registered, so constructing the client throws, and the
    // ProgID appears in the message.
    fake::UseFreshRegistry();
    platform::ComInit com;
    try {
        CChooserClient client;
        ADD_FAILURE() << "created a chooser that is not registered";
    } catch (const std::exception &failure) {
        EXPECT_STREQ(failure.what(), "Com/Ole interface not found: DriverHelper.Chooser");
    }
}

}  // namespace
