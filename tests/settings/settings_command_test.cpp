// The host's settings command: the linked driver's own setup, or the
// chooser, the colour question and what ends up in the store.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Text the plug-in stores without its terminating zero, as it reads back:
// Windows' ANSI registry call stores the zero that follows the text in
// memory with it.
std::string ReadBack(const std::string &text) {
#ifdef _WIN32
    return text + '\0';
#else
    return text;
#endif
}

// The identifier must be stored as text without its terminating zero.
void ExpectStored(const char *identifierName, const char *colorName, const Stored &expected) {
    SCOPED_TRACE(identifierName);
    fake::StoredValue identifier = fake::ReadValue(kPluginKey, identifierName);
    ASSERT_EQ(identifier.found, expected.identifier.has_value());
    if (expected.identifier) {
        EXPECT_EQ(identifier.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(identifier.bytes, ReadBack(*expected.identifier));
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

// How the command writes a slot's pair: in a registry transaction where the
// system has them (under Wine, whose registry has none, plain writes all
// the same), or as plain writes, which the store falls back to elsewhere.
enum class WritePath { SystemsOwn, PlainWrites };

void ForcePlainWrites(bool plain) {
#ifdef _WIN32
    _putenv(plain ? "VANTRY_SETTINGS_PLAIN_WRITES=1" : "VANTRY_SETTINGS_PLAIN_WRITES=");
#else
    if (plain)
        setenv("VANTRY_SETTINGS_PLAIN_WRITES", "1", 1);
    else
        unsetenv("VANTRY_SETTINGS_PLAIN_WRITES");
#endif
}

class SettingsWriteTest : public SettingsCommandTest, public ::testing::WithParamInterface<WritePath> {
protected:
    SettingsWriteTest() { ForcePlainWrites(GetParam() == WritePath::PlainWrites); }
    ~SettingsWriteTest() override { ForcePlainWrites(false); }
};

INSTANTIATE_TEST_SUITE_P(Paths, SettingsWriteTest, ::testing::Values(WritePath::SystemsOwn, WritePath::PlainWrites),
                         [](const ::testing::TestParamInfo<WritePath> &info) {
                             return info.param == WritePath::PlainWrites ? "PlainWrites" : "SystemsOwn";
                         });

TEST_P(SettingsWriteTest, ChooserPickIsStoredWithTheAnswerToTheColourQuestion) {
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

TEST_P(SettingsWriteTest, IdentifierIsStoredWithoutTerminatorAndReadsBackUnchanged) {
    const std::string picked = "ASCOM.Simulator.Camera";
    ASSERT_EQ(picked.size(), 22u);
    ScriptedChooser chooser([&](fake::Script &s) { AnswerChoose(s, L"ASCOM.Simulator.Camera"); });
    dialogs_.AnswerBoxes({IDNO});
    auto camera = NewCamera();
    ASSERT_EQ(Settings(*camera, 0), 0);

    fake::StoredValue stored = fake::ReadValue(kPluginKey, "Imager");
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.bytes, ReadBack(picked));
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

// The pair's writes in the command's order: the identifier, the colour
// question, the flag. In a transaction, the question is asked while the
// store still holds the old pair; with plain writes, the new identifier is
// in by then, beside the old flag.
TEST_P(SettingsWriteTest, QuestionIsAskedBetweenTheIdentifierAndTheFlag) {
    Store("Imager", "ImagerColor", {"Old.Camera", 0});
    struct Seen {
        fake::StoredValue identifier;
        DWORD color = 0;
        int boxes = 0;
    } seen;
    PLATFORM_DIALOG_HANDLER handler{};
    handler.context = &seen;
    handler.messageBox = [](void *context, LPCSTR, LPCSTR, UINT) {
        auto &s = *static_cast<Seen *>(context);
        if (s.boxes++ == 0) {
            s.identifier = fake::ReadValue(kPluginKey, "Imager");
            s.color = fake::ReadDword(kPluginKey, "ImagerColor");
        }
        return IDYES;
    };
    PlatformSetDialogHandler(&handler);
    ScriptedChooser chooser([&](fake::Script &s) { AnswerChoose(s, L"New.Camera"); });
    auto camera = NewCamera();
    ASSERT_TRUE(camera);
    EXPECT_EQ(Settings(*camera, 0), 0);
    PlatformSetDialogHandler(nullptr);

    EXPECT_EQ(seen.boxes, 1);
    ASSERT_TRUE(seen.identifier.found);
    EXPECT_EQ(seen.color, 0u) << "the flag was stored before the question was answered";
    const std::string plain = ReadBack("New.Camera"), transacted = ReadBack("Old.Camera");
#ifdef _WIN32
    // Whether this Windows has registry transactions is the system's
    // business: either way the question comes between the two writes.
    if (GetParam() == WritePath::SystemsOwn)
        EXPECT_TRUE(seen.identifier.bytes == plain || seen.identifier.bytes == transacted) << seen.identifier.bytes;
    else
        EXPECT_EQ(seen.identifier.bytes, plain);
#else
    EXPECT_EQ(seen.identifier.bytes, GetParam() == WritePath::PlainWrites ? plain : transacted);
#endif
    ExpectStored("Imager", "ImagerColor", {"New.Camera", 1});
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
