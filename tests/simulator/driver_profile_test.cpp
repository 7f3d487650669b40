// The driver-profile helpers every driver library shares.
#include <gtest/gtest.h>

#include "test_environment.h"
#include "driver_common/profile.h"

namespace {

const char *const kKey = "Software\\ASCOM\\Camera Drivers\\Test.Camera";

class DriverProfileTest : public fake::ComTest {
protected:
    driver::Profile profile_{"Camera", "Test.Camera"};
};

TEST_F(DriverProfileTest, RegistersUnderTheDeviceTypeWithTheDescriptionAsDefaultValue) {
    EXPECT_EQ(profile_.keyPath(), kKey);
    EXPECT_FALSE(profile_.isRegistered());
    ASSERT_EQ(profile_.registerDriver("A Test Camera"), S_OK);
    EXPECT_TRUE(fake::KeyExists(kKey, HKEY_LOCAL_MACHINE));
    fake::StoredValue value = fake::ReadValue(kKey, nullptr, HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(value.found);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.bytes, std::string("A Test Camera", 14));   // with its terminating zero
    EXPECT_EQ(profile_.description(), "A Test Camera");
}

TEST_F(DriverProfileTest, ReregisteringKeepsTheSettings) {
    ASSERT_EQ(profile_.registerDriver("Old"), S_OK);
    ASSERT_EQ(profile_.writeInteger("Width", 640), ERROR_SUCCESS);
    ASSERT_EQ(profile_.registerDriver("New"), S_OK);
    EXPECT_EQ(profile_.description(), "New");
    EXPECT_EQ(profile_.readInteger("Width", 0), 640);
}

TEST_F(DriverProfileTest, UnregisteringRemovesTheKeyWithSettingsAndSubkeys) {
    ASSERT_EQ(profile_.registerDriver("A Test Camera"), S_OK);
    ASSERT_EQ(profile_.writeString("Port", "COM3"), ERROR_SUCCESS);
    fake::WriteString(std::string(kKey) + "\\Nested\\Deeper", "x", "y", true, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(profile_.unregisterDriver(), S_OK);
    EXPECT_FALSE(profile_.isRegistered());
    EXPECT_FALSE(fake::KeyExists(kKey, HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(fake::KeyExists("Software\\ASCOM\\Camera Drivers", HKEY_LOCAL_MACHINE));
    // Unregistering what is not there is not an error.
    EXPECT_EQ(profile_.unregisterDriver(), S_OK);
}

TEST_F(DriverProfileTest, ValuesRoundTripAsText) {
    ASSERT_EQ(profile_.writeInteger("Width", -1391), ERROR_SUCCESS);
    ASSERT_EQ(profile_.writeReal("PixelSize", 6.45), ERROR_SUCCESS);
    ASSERT_EQ(profile_.writeBool("HasShutter", false), ERROR_SUCCESS);
    ASSERT_EQ(profile_.writeString("Name", "Sim"), ERROR_SUCCESS);
    EXPECT_EQ(profile_.readInteger("Width", 0), -1391);
    EXPECT_DOUBLE_EQ(profile_.readReal("PixelSize", 0), 6.45);
    EXPECT_FALSE(profile_.readBool("HasShutter", true));
    EXPECT_EQ(profile_.readString("Name", ""), "Sim");
    // Stored as text in the C locale, the way other profile readers expect.
    EXPECT_EQ(fake::ReadValue(kKey, "PixelSize", HKEY_LOCAL_MACHINE).bytes, std::string("6.45", 5));
    EXPECT_EQ(fake::ReadValue(kKey, "HasShutter", HKEY_LOCAL_MACHINE).bytes, std::string("False", 6));
}

TEST_F(DriverProfileTest, MissingOrUnreadableValuesGiveTheFallback) {
    EXPECT_EQ(profile_.readInteger("Width", 1391), 1391);   // no key at all
    ASSERT_EQ(profile_.registerDriver("A Test Camera"), S_OK);
    EXPECT_EQ(profile_.readInteger("Width", 1391), 1391);   // no value
    ASSERT_EQ(profile_.writeString("Width", "wide"), ERROR_SUCCESS);
    ASSERT_EQ(profile_.writeString("PixelSize", "6,45"), ERROR_SUCCESS);
    ASSERT_EQ(profile_.writeString("HasShutter", "maybe"), ERROR_SUCCESS);
    EXPECT_EQ(profile_.readInteger("Width", 1391), 1391);
    EXPECT_DOUBLE_EQ(profile_.readReal("PixelSize", 9.0), 9.0);
    EXPECT_TRUE(profile_.readBool("HasShutter", true));
}

TEST_F(DriverProfileTest, ReadsValuesWrittenByOtherTools) {
    fake::WriteDword(kKey, "Width", 640, HKEY_LOCAL_MACHINE);
    fake::WriteString(kKey, "Height", " 480 ", false, HKEY_LOCAL_MACHINE);   // unterminated, padded
    fake::WriteString(kKey, "Cooler", "yes", true, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(profile_.readInteger("Width", 0), 640);
    EXPECT_EQ(profile_.readInteger("Height", 0), 480);
    EXPECT_TRUE(profile_.readBool("Cooler", false));
}

TEST_F(DriverProfileTest, ReaderReadsLongValuesAndSeesChangesMadeWhileItIsOpen) {
    const driver::ProfileReader unregistered(profile_);
    EXPECT_EQ(unregistered.readInteger("Width", 1391), 1391);
    ASSERT_EQ(profile_.registerDriver("A Test Camera"), S_OK);
    EXPECT_EQ(unregistered.readInteger("Width", 1391), 1391);   // the key it opened did not exist

    const std::string longText(300, 'x');   // longer than a read's first buffer
    ASSERT_EQ(profile_.writeString("Long", longText), ERROR_SUCCESS);
    ASSERT_EQ(profile_.writeInteger("Width", 640), ERROR_SUCCESS);
    const driver::ProfileReader reader(profile_);
    EXPECT_EQ(reader.readString("Long", ""), longText);
    EXPECT_EQ(profile_.readString("Long", ""), longText);
    EXPECT_EQ(reader.readInteger("Width", 0), 640);
    // Nothing is kept between reads: another writer's change is read.
    fake::WriteString(kKey, "Width", "800", true, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reader.readInteger("Width", 0), 800);
    EXPECT_EQ(profile_.unregisterDriver(), S_OK);
    EXPECT_EQ(reader.readInteger("Width", 1391), 1391);
}

TEST(DriverProfileParsing, AcceptsTheUsualSpellings) {
    struct Case {
        const char *text;
        std::optional<bool> expected;
    } cases[] = {{"True", true}, {"FALSE", false}, {"yes", true}, {"No", false}, {"1", true},
                 {"0", false},   {"", std::nullopt}, {"2", std::nullopt}, {"truex", std::nullopt}};
    for (const Case &c : cases) EXPECT_EQ(driver::parseBool(c.text), c.expected) << c.text;
    EXPECT_EQ(driver::parseInteger("+12"), 12);
    EXPECT_EQ(driver::parseInteger("12.5"), std::nullopt);
    EXPECT_EQ(driver::parseInteger("99999999999999999999"), std::nullopt);
    EXPECT_EQ(driver::parseReal("-0.5e1"), -5.0);
    EXPECT_EQ(driver::parseReal("nan"), std::nullopt);
    EXPECT_EQ(driver::formatReal(0.1), "0.1");
}

}  // namespace
