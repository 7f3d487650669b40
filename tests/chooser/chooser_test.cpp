// The chooser as the camera plug-in uses it: created by ProgID after its own
// registration, driven by name, with the list prompt answered from a script.
#include <gtest/gtest.h>

#include <cwchar>

#include "chooser_harness.h"

namespace chooser_test {
namespace {

using platform::ComPtr;

class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.status()));
        clearProfile();
        library_ = ChooserLibrary::load();
        ASSERT_EQ(library_.registerStatus, S_OK);
        chooser_ = createChooser();
        ASSERT_TRUE(chooser_);
    }

    // Two cameras whose ProgIDs sort the other way round from their
    // descriptions, so that a list ordered by ProgID shows up. Neither has a
    // class registered: they cannot be created, and are listed all the same.
    static void registerTwoCameras() {
        registerDriver("Camera", "Aardvark.Camera", "Zeta sky camera");
        registerDriver("Camera", "Zebra.Camera", "Alpha cooled camera");
    }

    std::wstring deviceType() {
        const CallOutcome got = getProperty(chooser_.get(), L"DeviceType");
        EXPECT_EQ(got.status, S_OK);
        EXPECT_EQ(got.type, VT_BSTR);
        return got.text;
    }

    void setDeviceType(const std::wstring &type) {
        const CallOutcome put = putText(chooser_.get(), L"DeviceType", type);
        ASSERT_EQ(put.status, S_OK) << "DeviceType could not be written";
    }

    // Destroyed bottom-up: the object before its library, COM last.
    platform::ComInit com_;
    ScriptedDialogs dialogs_;
    ChooserLibrary library_;
    ComPtr<IDispatch> chooser_;
};

TEST_F(ChooserTest, DeviceTypeStartsAsTelescopeAndReadsBackWhatWasWritten) {
    EXPECT_EQ(deviceType(), L"Telescope");
    setDeviceType(L"Camera");
    EXPECT_EQ(deviceType(), L"Camera");
}

TEST_F(ChooserTest, OffersCamerasByDescriptionAndReturnsTheProgIdPicked) {
    registerTwoCameras();
    setDeviceType(L"Camera");

    struct Case {
        const char *name;
        std::optional<std::wstring> current;  // nullopt: a null BSTR
        int answer;
        int preselected;
        std::wstring returned;
    };
    const Case cases[] = {
        {"current driver preselected", L"Aardvark.Camera", 0, 1, L"Zebra.Camera"},
        {"ProgID compared without case", L"zebra.CAMERA", 1, 0, L"Aardvark.Camera"},
        {"empty current ProgID", L"", 1, -1, L"Aardvark.Camera"},
        {"null current ProgID", std::nullopt, 0, -1, L"Zebra.Camera"},
        {"current driver no longer registered", L"Gone.Camera", 0, -1, L"Zebra.Camera"},
        {"cancelled", L"Zebra.Camera", -1, 0, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.reset();
        dialogs_.answer(c.answer);

        const CallOutcome picked = choose(chooser_.get(), c.current);

        ASSERT_EQ(picked.status, S_OK) << std::string(picked.errorText.begin(), picked.errorText.end());
        EXPECT_EQ(picked.type, VT_BSTR);
        EXPECT_EQ(picked.text, c.returned);
        const std::vector<ListPrompt> prompts = dialogs_.prompts();
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].title, "Choose a Camera driver");
        EXPECT_EQ(prompts[0].items, (std::vector<std::string>{"Alpha cooled camera", "Zeta sky camera"}));
        EXPECT_EQ(prompts[0].preselected, c.preselected);
    }
}

TEST_F(ChooserTest, ListsDriversWithoutDescriptionUnderTheirProgId) {
    registerTwoCameras();
    registerDriver("Camera", "Bare.Camera", std::nullopt);
    registerDriver("Camera", "Blank.Camera", "");
    setDeviceType(L"Camera");
    dialogs_.answer(2);

    const CallOutcome picked = choose(chooser_.get(), L"Blank.Camera");

    EXPECT_EQ(picked.text, L"Blank.Camera");
    const std::vector<ListPrompt> prompts = dialogs_.prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].items, (std::vector<std::string>{"Alpha cooled camera", "Bare.Camera", "Blank.Camera",
                                                          "Zeta sky camera"}));
    EXPECT_EQ(prompts[0].preselected, 2);
}

TEST_F(ChooserTest, TellsApartDriversThatDescribeThemselvesAlike) {
    registerDriver("Camera", "First.Camera", "Camera simulator");
    registerDriver("Camera", "Second.Camera", "Camera simulator");
    setDeviceType(L"Camera");
    dialogs_.answer(1);

    EXPECT_EQ(choose(chooser_.get(), L"").text, L"Second.Camera");
    const std::vector<ListPrompt> prompts = dialogs_.prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].items, (std::vector<std::string>{"Camera simulator (First.Camera)",
                                                          "Camera simulator (Second.Camera)"}));
}

TEST_F(ChooserTest, NothingRegisteredReturnsEmptyTextWithoutPrompting) {
    struct Case {
        const char *name;
        void (*prepare)();
        const wchar_t *deviceType;
    };
    const Case cases[] = {
        {"no folder for the device type", [] {}, L"Camera"},
        {"empty folder", [] { createEmptyFolder("Camera"); }, L"Camera"},
        {"only other device types registered", [] { registerTwoCameras(); }, L"Focuser"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearProfile();
        c.prepare();
        setDeviceType(c.deviceType);
        dialogs_.reset();
        dialogs_.answer(0);

        const CallOutcome picked = choose(chooser_.get(), L"Aardvark.Camera");

        EXPECT_EQ(picked.status, S_OK);
        EXPECT_EQ(picked.type, VT_BSTR);
        EXPECT_EQ(picked.text, L"");
        EXPECT_TRUE(dialogs_.prompts().empty());
    }
}

TEST_F(ChooserTest, EachDeviceTypeListsItsOwnFolder) {
    registerTwoCameras();
    registerDriver("Telescope", "Mount.Telescope", "Mount simulator");
    dialogs_.answer(0);  // Telescope, the starting device type
    dialogs_.answer(0);  // Camera

    EXPECT_EQ(choose(chooser_.get(), L"").text, L"Mount.Telescope");
    setDeviceType(L"Camera");
    EXPECT_EQ(choose(chooser_.get(), L"").text, L"Zebra.Camera");

    const std::vector<ListPrompt> prompts = dialogs_.prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].title, "Choose a Telescope driver");
    EXPECT_EQ(prompts[0].items, std::vector<std::string>{"Mount simulator"});
    EXPECT_EQ(prompts[1].title, "Choose a Camera driver");
    EXPECT_EQ(prompts[1].items.size(), 2u);
}

TEST_F(ChooserTest, ChooseFailsWithADescriptionForAnUnusableDeviceType) {
    registerTwoCameras();
    for (const wchar_t *type : {L"", L"   ", L"Camera Drivers\\Aardvark.Camera\\.."}) {
        SCOPED_TRACE(std::string(type, type + wcslen(type)));
        setDeviceType(type);

        const CallOutcome failed = choose(chooser_.get(), L"");

        EXPECT_EQ(failed.status, DISP_E_EXCEPTION);
        EXPECT_FALSE(failed.errorText.empty());
        EXPECT_TRUE(dialogs_.prompts().empty());
    }
    setDeviceType(L"");
    EXPECT_NE(choose(chooser_.get(), L"").errorText.find(L"DeviceType"), std::wstring::npos)
        << "the description should say what to set";
}

TEST_F(ChooserTest, LibraryStaysInUseWhileAnythingOfItLives) {
    auto canUnloadNow = library_.entry<HRESULT (*)()>("DllCanUnloadNow");
    auto getClassObject = library_.entry<HRESULT (*)(REFCLSID, REFIID, LPVOID *)>("DllGetClassObject");
    ASSERT_TRUE(canUnloadNow && getClassObject);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"DriverHelper.Chooser", &clsid), S_OK);

    EXPECT_EQ(canUnloadNow(), S_FALSE) << "an object is alive";
    chooser_.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, factory.put_void()), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a class factory is alive";
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the server is locked";
    ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, factory.put_void()), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);

    void *unknown = reinterpret_cast<void *>(1);
    EXPECT_EQ(getClassObject(IID_IDispatch, IID_IClassFactory, &unknown), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(unknown, nullptr);
}

TEST_F(ChooserTest, UnregisteringRemovesTheProgId) {
    chooser_.reset();
    auto unregisterServer = library_.entry<HRESULT (*)()>("DllUnregisterServer");
    ASSERT_TRUE(unregisterServer);
    ASSERT_EQ(unregisterServer(), S_OK);

    CLSID clsid{};
    EXPECT_TRUE(FAILED(CLSIDFromProgID(L"DriverHelper.Chooser", &clsid)));

    library_ = ChooserLibrary::load();  // registers again
    EXPECT_TRUE(createChooser());
}

}  // namespace
}  // namespace chooser_test
