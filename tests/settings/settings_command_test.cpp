// The host's settings command: the linked driver's own setup, or the
// chooser, the colour question and what ends up in the store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dialog_recorder.h"
#include "fake_driver.h"
#include "test_environment.h"
#include "platform/platform.h"
#include "platform/oleauto.h"
#include "registry_snapshot.h"
#include "scripted_chooser.h"
#include "settings_paths.h"
#include "vantry/cam_api.h"

namespace {

using settings_test::AnswerChoose;
using settings_test::kPluginKey;
using settings_test::ScriptedChooser;

const fake::Box kQuestion{"Is this a single-shot color camera?", "Single-Shot Color?", 0x24};
const fake::Box kWarning{"The ASCOM camera you had connected previously was single-shot color.\n"
                         "You will need to restart CCDSoft to image in monochrome.",
                         "ASCOM Camera Changed", MB_OK | MB_ICONWARNING};

fake::Box ErrorBox(const std::string &text) {
    return {"ASCOM Interface Exception: " + text, "Error", MB_ICONERROR | MB_OK};
}

// One slot's stored values; nullopt: the value is missing.
struct Stored {
    std::optional<std::string> identifier;
    std::optional<DWORD> color;
};

void Store(const char *identifierName, const char *colorName, const Stored &values) {
    if (values.identifier) fake::WriteString(kPluginKey, identifierName, *values.identifier, false);
    if (values.color) fake::WriteDword(kPluginKey, colorName, *values.color);
}

// The identifier must be stored as text without its terminating zero.
void ExpectStored(const char *identifierName, const char *colorName, const Stored &expected) {
    SCOPED_TRACE(identifierName);
    fake::StoredValue identifier = fake::ReadValue(kPluginKey, identifierName);
    ASSERT_EQ(identifier.found, expected.identifier.has_value());
    if (expected.identifier) {
        EXPECT_EQ(identifier.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(identifier.bytes, *expected.identifier);
    }
    fake::StoredValue color = fake::ReadValue(kPluginKey, colorName);
    ASSERT_EQ(color.found, expected.color.has_value());
    if (expected.color) {
        EXPECT_EQ(color.type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(fake::ReadDword(kPluginKey, colorName), *expected.color);
    }
}

std::unique_ptr<CCamAPIDll> NewCamera() { return std::unique_ptr<CCamAPIDll>(AllocObject()); }

int Settings(CCamAPIDll &camera, int whichCcd) {
    const enumZZCAM2 model = ZZCAM2_ASCOM;
    const enumWhichCCD2 slot = static_cast<enumWhichCCD2>(whichCcd);
    return camera.CCSettings(model, slot);
}

class SettingsCommandTest : public fake::ComTest {
protected:
    fake::DialogRecorder dialogs_;
};

TEST_F(SettingsCommandTest, ChooserPickIsStoredWithTheAnswerToTheColourQuestion) {
    struct Case {
        const char *name;
        int whichCcd;
        Stored imagerBefore, guiderBefore;
        std::wstring picked;  // empty: the chooser was cancelled
        std::vector<int> answers;
        std::vector<fake::Box> boxes;
        Stored imagerAfter, guiderAfter;
    };
    const Case cases[] = {
        {"imager never configured, No", 0, {}, {}, L"ASCOM.Picked.Camera", {IDNO}, {kQuestion},
         {"ASCOM.Picked.Camera", 0}, {}},
        {"guider slot, Yes", 1, {"Imager.Camera", 0}, {}, L"ASCOM.Guide.Camera", {IDYES}, {kQuestion},
         {"Imager.Camera", 0}, {"ASCOM.Guide.Camera", 1}},
        {"stored colour, No", 0, {"Old.Camera", 1}, {}, L"New.Camera", {IDNO, IDOK}, {kQuestion, kWarning},
         {"New.Camera", 0}, {}},
        {"stored colour, Yes", 0, {"Old.Camera", 1}, {}, L"New.Camera", {IDYES}, {kQuestion}, {"New.Camera", 1},
         {}},
        {"stored monochrome, No", 0, {"Old.Camera", 0}, {}, L"New.Camera", {IDNO}, {kQuestion}, {"New.Camera", 0},
         {}},
        {"guider stored colour, No", 1, {"Imager.Camera", 0}, {"Old.Guider", 1}, L"New.Guider", {IDNO, IDOK},
         {kQuestion, kWarning}, {"Imager.Camera", 0}, {"New.Guider", 0}},
        // The warning goes by the slot's own flag, not the other slot's.
        {"guider monochrome beside a colour imager, No", 1, {"Imager.Camera", 1}, {"Old.Guider", 0}, L"New.Guider",
         {IDNO}, {kQuestion}, {"Imager.Camera", 1}, {"New.Guider", 0}},
        {"answer other than Yes", 0, {"Old.Camera", 0}, {}, L"New.Camera", {IDCANCEL}, {kQuestion},
         {"New.Camera", 0}, {}},
        {"current driver picked again", 0, {"ASCOM.Simulator.Camera", 0}, {}, L"ASCOM.Simulator.Camera", {IDYES},
         {kQuestion}, {"ASCOM.Simulator.Camera", 1}, {}},
        {"chooser cancelled", 0, {"Old.Camera", 1}, {"Old.Guider", 0}, L"", {}, {}, {"Old.Camera", 1},
         {"Old.Guider", 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::UseFreshRegistry();
        dialogs_.Clear();
        dialogs_.AnswerBoxes(c.answers);
        Store("Imager", "ImagerColor", c.imagerBefore);
        Store("Guider", "GuiderColor", c.guiderBefore);
        const Stored &slotBefore = c.whichCcd == 0 ? c.imagerBefore : c.guiderBefore;
        const std::string handed = slotBefore.identifier.value_or("");

        ScriptedChooser chooser([&](fake::Script &s) { AnswerChoose(s, c.picked); });
        auto camera = NewCamera();
        ASSERT_TRUE(camera);
        EXPECT_EQ(Settings(*camera, c.whichCcd), 0);

        EXPECT_EQ(dialogs_.Boxes(), c.boxes);
        ExpectStored("Imager", "ImagerColor", c.imagerAfter);
        ExpectStored("Guider", "GuiderColor", c.guiderAfter);
        EXPECT_EQ(chooser.script->Members(), (std::vector<std::wstring>{L"DeviceType", L"Choose"}));
        std::vector<fake::Access> accesses = chooser.script->Accesses();
        if (accesses.size() == 2) {
            EXPECT_EQ(accesses[0].arguments, (std::vector<fake::Argument>{{VT_BSTR, L"Camera"}}));
            EXPECT_EQ(accesses[1].arguments,
                      (std::vector<fake::Argument>{{VT_BSTR, std::wstring(handed.begin(), handed.end())}}));
        }
        EXPECT_EQ(chooser.script->InstancesAlive(), 0) << "the chooser outlived the command";
        EXPECT_EQ(camera->GetLinked(), 0);
    }
}

TEST_F(SettingsCommandTest, IdentifierIsStoredWithoutTerminatorAndReadsBackUnchanged) {
    const std::string picked = "ASCOM.Simulator.Camera";
    ASSERT_EQ(picked.size(), 22u);
    ScriptedChooser chooser([&](fake::Script &s) { AnswerChoose(s, L"ASCOM.Simulator.Camera"); });
    dialogs_.AnswerBoxes({IDNO});
    auto camera = NewCamera();
    ASSERT_EQ(Settings(*camera, 0), 0);

    fake::StoredValue stored = fake::ReadValue(kPluginKey, "Imager");
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.bytes.size(), 22u);
    bool color = true;
    platform::UniqueBstr read(CCamAPIDll::GetCameraString(0, color));
    EXPECT_EQ(std::wstring(read.get()), L"ASCOM.Simulator.Camera");
    EXPECT_FALSE(color);
}

TEST_F(SettingsCommandTest, ChooserFailuresAreReportedAndLeaveTheStoreAlone) {
    struct Case {
        const char *name;
        bool registered;
        std::function<void(fake::Script &)> script;
        const char *text;
    };
    const Case cases[] = {
        {"chooser not installed", false, {}, "Com/Ole interface not found: DriverHelper.Chooser"},
        {"chooser without DeviceType", true, [](fake::Script &s) { s.Remove(L"DeviceType"); },
         "Forcibly Disconnected from Com/Ole Interface"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::UseFreshRegistry();
        dialogs_.Clear();
        Store("Imager", "ImagerColor", {"Old.Camera", 1});
        std::unique_ptr<ScriptedChooser> chooser;
        if (c.registered) chooser = std::make_unique<ScriptedChooser>(c.script);
        const std::string before = fake::RegistrySnapshot();

        auto camera = NewCamera();
        EXPECT_EQ(Settings(*camera, 0), CAM_ERR_NOT_LINKED);
        EXPECT_EQ(dialogs_.Boxes(), std::vector<fake::Box>{ErrorBox(c.text)});
        EXPECT_EQ(fake::RegistrySnapshot(), before);
        if (chooser) {
            EXPECT_EQ(chooser->script->Count(L"Choose", DISPATCH_METHOD), 0);
            EXPECT_EQ(chooser->script->InstancesAlive(), 0) << "the chooser outlived the command";
        }
    }
}

// With a link in place the command only opens the driver's own setup.
class LinkedSettingsCommandTest : public SettingsCommandTest {
protected:
    void SetUp() override {
        SettingsCommandTest::SetUp();
        // Registered only now: the fresh registry exists from here on.
        driver_->DefaultCamera();
        registration_ = std::make_unique<fake::Registration>(L"Fake.Camera", driver_);
        chooser_ = std::make_unique<ScriptedChooser>();
        Store("Imager", "ImagerColor", {"Fake.Camera", 0});
        camera_ = NewCamera();
        ASSERT_TRUE(camera_);
        enumZZCAM2 model = ZZCAM2_ASCOM;
        int unused = 0;
        const int whichCcd = 0;
        ASSERT_EQ(camera_->CCEstablishLink(LPT_NONE, whichCcd, ZZCAM2_ASCOM, model, 0, unused), 0);
        ASSERT_EQ(camera_->GetLinked(), 1);
        driver_->ClearAccesses();
        dialogs_.Clear();
    }
    void TearDown() override { camera_.reset(); }

    std::shared_ptr<fake::Script> driver_ = std::make_shared<fake::Script>();
    std::unique_ptr<fake::Registration> registration_;
    std::unique_ptr<ScriptedChooser> chooser_;
    std::unique_ptr<CCamAPIDll> camera_;
};

TEST_F(LinkedSettingsCommandTest, OpensOnlyTheDriversSetup) {
    const std::string before = fake::RegistrySnapshot();
    dialogs_.AnswerBoxes({IDYES});
    EXPECT_EQ(Settings(*camera_, 0), 0);

    const std::vector<fake::Access> accesses = driver_->Accesses();
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0].member, L"SetupDialog");
    EXPECT_EQ(accesses[0].flags, DISPATCH_METHOD);
    EXPECT_TRUE(accesses[0].arguments.empty());
    EXPECT_TRUE(dialogs_.Boxes().empty());
    EXPECT_EQ(fake::RegistrySnapshot(), before);
    EXPECT_EQ(chooser_->script->InstancesCreated(), 0);
    EXPECT_EQ(camera_->GetLinked(), 1);
}

TEST_F(LinkedSettingsCommandTest, FailingSetupIsReportedAndDropsTheLink) {
    driver_->Fail(L"SetupDialog", E_FAIL, L"Setup window could not open");
    EXPECT_EQ(Settings(*camera_, 0), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(dialogs_.Boxes(), std::vector<fake::Box>{ErrorBox("Setup window could not open")});
    EXPECT_EQ(camera_->GetLinked(), 0);
    EXPECT_EQ(driver_->InstancesAlive(), 0) << "the driver client survived the failure";
    EXPECT_EQ(chooser_->script->InstancesCreated(), 0);
}

}  // namespace
