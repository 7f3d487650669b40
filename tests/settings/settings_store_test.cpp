// Reading a camera slot's stored driver identifier and colour flag.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_environment.h"
#include "platform/platform.h"
#include "platform/oleauto.h"
#include "settings_paths.h"
#include "vantry/cam_api.h"

namespace {

using settings_test::kPluginKey;

struct Read {
    std::wstring identifier;
    bool color;
};

Read ReadSlot(int whichCcd, bool colorBefore) {
    bool color = colorBefore;
    platform::UniqueBstr identifier(CCamAPIDll::GetCameraString(whichCcd, color));
    EXPECT_NE(identifier.get(), nullptr);
    return {identifier.get() ? identifier.get() : L"", color};
}

void WriteIdentifier(const char *name, const std::string &text, bool terminated = false) {
    fake::WriteString(kPluginKey, name, text, terminated);
}

class SettingsStoreTest : public fake::ComTest {};

TEST_F(SettingsStoreTest, NothingStoredCreatesTheEmptyKeyAndReadsAsNoDriverMonochrome) {
    ASSERT_FALSE(fake::KeyExists(kPluginKey));
    Read got = ReadSlot(0, true);
    EXPECT_EQ(got.identifier, L"");
    EXPECT_FALSE(got.color);
    EXPECT_TRUE(fake::KeyExists(kPluginKey));
    EXPECT_FALSE(fake::ReadValue(kPluginKey, "Imager").found);
    EXPECT_FALSE(fake::ReadValue(kPluginKey, "ImagerColor").found);
}

TEST_F(SettingsStoreTest, ReadsTheSlotsIdentifierAndColourFlag) {
    const std::string longest(999, 'x');
    struct Case {
        const char *name;
        std::function<void()> store;
        int whichCcd;
        std::wstring identifier;
        bool color;
    };
    const Case cases[] = {
        {"identifier without terminator", [] { WriteIdentifier("Imager", "ASCOM.Simulator.Camera"); }, 0,
         L"ASCOM.Simulator.Camera", false},
        {"identifier with terminator", [] { WriteIdentifier("Imager", "ASCOM.Simulator.Camera", true); }, 0,
         L"ASCOM.Simulator.Camera", false},
        {"identifier in the ANSI code page", [] { WriteIdentifier("Imager", "Cam\xc3\xa9ra.Driver"); }, 0,
         L"Cam\u00e9ra.Driver", false},
        {"colour 1", [] { fake::WriteDword(kPluginKey, "ImagerColor", 1); }, 0, L"", true},
        {"colour 2 is any non-zero value", [] { fake::WriteDword(kPluginKey, "ImagerColor", 2); }, 0, L"", true},
        {"colour 0", [] { fake::WriteDword(kPluginKey, "ImagerColor", 0); }, 0, L"", false},
        {"colour missing", [] { WriteIdentifier("Imager", "A.Camera"); }, 0, L"A.Camera", false},
        {"2-byte colour value 1",
         [] {
             const BYTE one[2] = {1, 0};
             fake::WriteBytes(kPluginKey, "ImagerColor", REG_DWORD, one, 2);
         },
         0, L"", true},
        {"2-byte colour value 0 reads its missing bytes as zero",
         [] {
             const BYTE zero[2] = {0, 0};
             fake::WriteBytes(kPluginKey, "ImagerColor", REG_DWORD, zero, 2);
         },
         0, L"", false},
        {"8-byte colour value does not fit",
         [] {
             const BYTE wide[8] = {1, 0, 0, 0, 1, 0, 0, 0};
             fake::WriteBytes(kPluginKey, "ImagerColor", REG_BINARY, wide, 8);
         },
         0, L"", false},
        {"guider slot has its own values",
         [] {
             WriteIdentifier("Imager", "Imager.Camera");
             fake::WriteDword(kPluginKey, "ImagerColor", 1);
             WriteIdentifier("Guider", "Guider.Camera");
             fake::WriteDword(kPluginKey, "GuiderColor", 0);
         },
         1, L"Guider.Camera", false},
        {"imager slot beside a guider",
         [] {
             WriteIdentifier("Imager", "Imager.Camera");
             WriteIdentifier("Guider", "Guider.Camera");
             fake::WriteDword(kPluginKey, "GuiderColor", 1);
         },
         0, L"Imager.Camera", false},
        {"999-byte identifier fits", [&] { WriteIdentifier("Imager", longest); }, 0,
         std::wstring(longest.begin(), longest.end()), false},
        {"1000-byte identifier leaves no room for its end",
         [] { WriteIdentifier("Imager", std::string(1000, 'x')); }, 0, L"", false},
        {"1500-byte identifier",
         [] {
             WriteIdentifier("Imager", std::string(1500, 'x'));
             fake::WriteDword(kPluginKey, "ImagerColor", 1);
         },
         0, L"", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::UseFreshRegistry();
        c.store();
        // Start from the opposite flag: the stored one must replace it.
        Read got = ReadSlot(c.whichCcd, !c.color);
        EXPECT_EQ(got.identifier, c.identifier);
        EXPECT_EQ(got.color, c.color);
    }
}

// The read buffer lies on the stack where the previous read left its text:
// an unterminated identifier must not pick any of it up.
TEST_F(SettingsStoreTest, ShortIdentifierReadAfterALongOneHasNoTrailingText) {
    WriteIdentifier("Imager", std::string(999, 'x'));
    WriteIdentifier("Guider", "Short.Cam");
    ASSERT_EQ(ReadSlot(0, false).identifier.size(), 999u);
    EXPECT_EQ(ReadSlot(1, false).identifier, L"Short.Cam");
}

TEST_F(SettingsStoreTest, IndexOutsideTheTwoSlotsReadsAsNoDriverAndLeavesTheFlag) {
    WriteIdentifier("Imager", "Imager.Camera");
    fake::WriteDword(kPluginKey, "ImagerColor", 0);
    WriteIdentifier("Guider", "Guider.Camera");
    fake::WriteDword(kPluginKey, "GuiderColor", 1);
    for (int whichCcd : {-1, 2}) {
        for (bool before : {false, true}) {
            SCOPED_TRACE("index " + std::to_string(whichCcd) + ", flag before " + std::to_string(before));
            Read got = ReadSlot(whichCcd, before);
            EXPECT_EQ(got.identifier, L"");
            EXPECT_EQ(got.color, before);
        }
    }
}

}  // namespace
