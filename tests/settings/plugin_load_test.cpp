// The plug-in library as the host uses it: loaded and freed at run time,
// never linked. Freeing it must clear the host's colour settings of every
// slot not marked colour; a link loads the colour enabler only for a colour
// slot, and goes on when the colour enabler is unusable.
//
// The colour enabler stays loaded once bound, for the life of the process,
// so the checks that it was never loaded come first in this file.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "fake_driver.h"
#include "test_environment.h"
#include "fake_host_camera.h"
#include "platform/platform.h"
#include "platform/library.h"
#include "registry_snapshot.h"
#include "settings_paths.h"
#include "vantry/cam_api.h"

namespace {

namespace fs = std::filesystem;
using settings_test::kHostGuiderKey;
using settings_test::kHostImagerKey;
using settings_test::kPluginKey;

std::string BinDir() {
    const char *dir = std::getenv("VANTRY_BIN_DIR");
    // Empty when the variable is unset; SetUp stops every test in that case.
    return dir ? dir : "";
}

std::string VantryPath() { return BinDir() + "/libVantry.so"; }
std::string TincturePath() { return BinDir() + "/libTincture.so"; }

// Whether the loader holds the library at path, without loading it.
bool IsLoaded(const std::string &path) {
    // RTLD_NOLOAD returns a handle only when the library is already loaded, and that handle raises
    // its reference count, so it is closed again at once.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// One loaded copy of the plug-in library.
class Plugin {
public:
    // The load result is kept in module_, and operator bool reports whether it succeeded.
    explicit Plugin(const std::string &path) : path_(path), module_(LoadLibraryA(path.c_str())) {}
    explicit operator bool() const { return static_cast<bool>(module_); }

    std::unique_ptr<CCamAPIDll> NewCamera() {
        // AllocObject is looked up by name; if it is missing, the result is a null camera instead
        // of a call through a null pointer.
        auto alloc = reinterpret_cast<CCamAPIDll *(*)()>(GetProcAddress(module_.get(), "AllocObject"));
        return std::unique_ptr<CCamAPIDll>(alloc ? alloc() : nullptr);
    }
    // True when the library really left the process.
    bool Unload() {
        // Resetting frees this handle. The library leaves the process only if nothing else holds
        // it, which IsLoaded then checks.
        module_.reset();
        return !IsLoaded(path_);
    }

private:
    std::string path_;
    platform::UniqueLibrary module_;
};

int Link(CCamAPIDll &camera, int whichCcd) {
    enumZZCAM2 model = ZZCAM2_ASCOM;
    int unused = 0;
    // model is passed as both an input and an output.
    return camera.CCEstablishLink(LPT_NONE, whichCcd, ZZCAM2_ASCOM, model, 0, unused);
}

void StoreSlot(int whichCcd, const std::string &identifier, DWORD color) {
    // Slot 0 writes the imager's values and any other slot writes the guider's. The identifier and
    // its colour flag are stored under the plug-in key.
    fake::WriteString(kPluginKey, whichCcd == 0 ? "Imager" : "Guider", identifier, false);
    fake::WriteDword(kPluginKey, whichCcd == 0 ? "ImagerColor" : "GuiderColor", color);
}

// A camera driver that links, registered under progId.
struct FakeCamera {
    explicit FakeCamera(const std::wstring &progId) {
        // The script gets its default camera behaviour before it is registered under progId. The
        // registration and this struct share the same script.
        script->DefaultCamera();
        registration = std::make_unique<fake::Registration>(progId, script);
    }
    std::shared_ptr<fake::Script> script = std::make_shared<fake::Script>();
    std::unique_ptr<fake::Registration> registration;
};

class PluginLoadTest : public fake::ComTest {
protected:
    void SetUp() override {
        fake::ComTest::SetUp();
        ASSERT_FALSE(BinDir().empty()) << "VANTRY_BIN_DIR is not set";
        // Every test needs the plug-in out of the process at the start, since the tests check what
        // happens when it is loaded and freed.
        ASSERT_FALSE(IsLoaded(VantryPath())) << "the plug-in is loaded already";
    }
};

// ---- The reset at unload ----

struct HostSlot {
    bool exists = false;
    std::optional<DWORD> colorCcd, displayInColor;
};

void WriteHostSlot(const char *key, const HostSlot &slot) {
    // A slot whose exists is false writes nothing, so its host key stays absent. Each value is
    // optional, so a key can hold one value without the other.
    if (!slot.exists) return;
    if (slot.colorCcd) fake::WriteDword(key, "m_bColorCCD", *slot.colorCcd);
    if (slot.displayInColor) fake::WriteDword(key, "m_bDisplayImageInColor", *slot.displayInColor);
}

// The plug-in's own values, as text: the reset only reads them.
std::string PluginValues() {
    std::string out;
    for (const char *name : {"Imager", "Guider", "ImagerColor", "GuiderColor"}) {
        fake::StoredValue v = fake::ReadValue(kPluginKey, name);
        // Each value is recorded as its type and raw bytes, or as missing, so two snapshots
        // compare as plain text.
        out += std::string(name) + (v.found ? "=" + std::to_string(v.type) + ":" + v.bytes : " missing") + "\n";
    }
    return out;
}

void ExpectHostSlot(const char *key, const HostSlot &expected) {
    SCOPED_TRACE(key);
    // The key's existence must match first. After that, each value must be present exactly when
    // expected, be typed REG_DWORD, and hold the expected number.
    ASSERT_EQ(fake::KeyExists(key), expected.exists);
    for (auto [name, value] : {std::pair{"m_bColorCCD", expected.colorCcd},
                               std::pair{"m_bDisplayImageInColor", expected.displayInColor}}) {
        fake::StoredValue stored = fake::ReadValue(key, name);
        ASSERT_EQ(stored.found, value.has_value()) << name;
        if (!value) continue;
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_DWORD)) << name;
        EXPECT_EQ(fake::ReadDword(key, name), *value) << name;
    }
}

TEST_F(PluginLoadTest, UnloadClearsTheHostsColourSettingsOfEverySlotNotMarkedColour) {
    // cleared is what the reset leaves: both host values set to 0.
    const HostSlot absent{};
    const HostSlot colourOn{true, 255, 1};
    const HostSlot cleared{true, 0, 0};
    struct Case {
        const char *name;
        std::function<void()> store;
        HostSlot imagerBefore, guiderBefore;
        HostSlot imagerAfter, guiderAfter;
        // When true, the whole registry must read the same after unloading as it did before
        // loading.
        bool nothingWritten;
    };
    const Case cases[] = {
        {"both slots colour",
         [] {
             StoreSlot(0, "Imager.Camera", 1);
             StoreSlot(1, "Guider.Camera", 1);
         },
         colourOn, colourOn, colourOn, colourOn, true},
        {"imager colour, guider never configured", [] { fake::WriteDword(kPluginKey, "ImagerColor", 1); }, absent,
         absent, absent, cleared, false},
        {"guider colour, imager monochrome",
         [] {
             StoreSlot(0, "Imager.Camera", 0);
             StoreSlot(1, "Guider.Camera", 1);
         },
         colourOn, absent, cleared, absent, false},
        {"never configured", [] {}, absent, absent, cleared, cleared, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::UseFreshRegistry();
        c.store();
        WriteHostSlot(kHostImagerKey, c.imagerBefore);
        WriteHostSlot(kHostGuiderKey, c.guiderBefore);
        // Taken before loading, so the checks after it can catch writes made during load as well
        // as during unload.
        const std::string before = fake::RegistrySnapshot();
        const std::string pluginValues = PluginValues();

        Plugin plugin(VantryPath());
        ASSERT_TRUE(plugin);
        EXPECT_EQ(fake::RegistrySnapshot(), before) << "loading the plug-in wrote to the registry";
        // The reset runs at unload, so the checks below are meaningful only if the library really
        // left the process.
        ASSERT_TRUE(plugin.Unload()) << "the plug-in did not leave the process";

        ExpectHostSlot(kHostImagerKey, c.imagerAfter);
        ExpectHostSlot(kHostGuiderKey, c.guiderAfter);
        EXPECT_TRUE(fake::KeyExists(kPluginKey));
        // The plug-in's own four values must come out unchanged.
        EXPECT_EQ(PluginValues(), pluginValues);
        if (c.nothingWritten) {
            EXPECT_EQ(fake::RegistrySnapshot(), before);
        }
    }
}

// ---- Binding the colour enabler ----

TEST_F(PluginLoadTest, MonochromeLinkNeverLoadsTheColourEnabler) {
    ASSERT_FALSE(IsLoaded(TincturePath())) << "an earlier test loaded the colour enabler";
    FakeCamera imager(L"Fake.Imager");
    FakeCamera guider(L"Fake.Guider");
    StoreSlot(0, "Fake.Imager", 0);
    StoreSlot(1, "Fake.Guider", 0);
    // The host registration counts creation attempts. Monochrome links must make none, as checked
    // at the end.
    auto host = std::make_shared<host_fake::HostLog>();
    host_fake::HostRegistration hostRegistration(host);

    Plugin plugin(VantryPath());
    ASSERT_TRUE(plugin);
    {
        auto imagerCamera = plugin.NewCamera();
        auto guiderCamera = plugin.NewCamera();
        ASSERT_TRUE(imagerCamera && guiderCamera);
        EXPECT_EQ(Link(*imagerCamera, 0), 0);
        EXPECT_EQ(Link(*guiderCamera, 1), 0);
        EXPECT_FALSE(IsLoaded(TincturePath()));
    }
    EXPECT_TRUE(plugin.Unload());
    EXPECT_FALSE(IsLoaded(TincturePath()));
    EXPECT_EQ(host->CreationAttempts(), 0);
}

// A copy of the plug-in in a folder of its own, beside a library under the
// colour enabler's name that the copy will find first.
class PluginCopy {
public:
    explicit PluginCopy(const std::function<void(const fs::path &tinctureFile)> &placeTincture) {
        // The process id and a counter give each copy a distinct folder. remove_all clears
        // anything left over before the plug-in is copied in.
        folder_ = fs::temp_directory_path() / ("vantry-plugin-copy-" + std::to_string(getpid()) + "-" +
                                               std::to_string(counter_++));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::copy_file(VantryPath(), folder_ / "libVantry.so");
        placeTincture(folder_ / "libTincture.so");
    }
    // Removes the copied plug-in and the file beside it.
    ~PluginCopy() { fs::remove_all(folder_); }
    std::string Path() const { return (folder_ / "libVantry.so").string(); }
    std::string TincturePath() const { return (folder_ / "libTincture.so").string(); }

private:
    // Shared by every PluginCopy in the process, so copies made one after another get separate
    // folders.
    static inline int counter_ = 0;
    fs::path folder_;
};

TEST_F(PluginLoadTest, ColourLinkGoesOnWhenTheColourEnablerIsUnusable) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> placeTincture;
        bool loads;  // whether the library under that name loads at all
    };
    const Case cases[] = {
        {"library that does not load",
         [](const fs::path &file) { std::ofstream(file) << "not a shared library"; }, false},
        {"library without ordinal 50",
         [](const fs::path &file) {
             // A library built without the entry, so that loading it succeeds and binding it does
             // not.
             fs::copy_file(BinDir() + "/tincture_without_entry/libTincture.so", file);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::UseFreshRegistry();
        FakeCamera imager(L"Fake.Imager");
        StoreSlot(0, "Fake.Imager", 1);
        auto host = std::make_shared<host_fake::HostLog>();
        host_fake::HostRegistration hostRegistration(host);

        PluginCopy copy(c.placeTincture);
        Plugin plugin(copy.Path());
        ASSERT_TRUE(plugin);
        {
            auto camera = plugin.NewCamera();
            ASSERT_TRUE(camera);
            EXPECT_EQ(Link(*camera, 0), 0);
            // The link succeeds and reports itself linked even though the colour enabler could not
            // be used.
            EXPECT_EQ(camera->GetLinked(), 1);
        }
        // The host was never asked to create anything.
        EXPECT_EQ(host->CreationAttempts(), 0);
        if (c.loads) {
            // With RTLD_NOLOAD this finds the library only if the plug-in loaded it. The library
            // exposes a counter of by-name lookups, which must still be 0.
            void *stand_in = dlopen(copy.TincturePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(stand_in, nullptr) << "the plug-in never tried the library beside it";
            auto *callsByName = static_cast<int *>(dlsym(stand_in, "tincture_calls_by_name"));
            ASSERT_NE(callsByName, nullptr);
            EXPECT_EQ(*callsByName, 0) << "the colour enabler was bound by name";
            dlclose(stand_in);
        }
        EXPECT_TRUE(plugin.Unload());
    }
}

TEST_F(PluginLoadTest, ColourLinkSwitchesTheHostsColourSettingOnForThatSlot) {
    FakeCamera imager(L"Fake.Imager");
    FakeCamera guider(L"Fake.Guider");
    StoreSlot(0, "Fake.Imager", 1);
    StoreSlot(1, "Fake.Guider", 1);
    auto host = std::make_shared<host_fake::HostLog>();
    host_fake::HostRegistration hostRegistration(host);

    Plugin plugin(VantryPath());
    ASSERT_TRUE(plugin);
    {
        auto imagerCamera = plugin.NewCamera();
        auto guiderCamera = plugin.NewCamera();
        ASSERT_TRUE(imagerCamera && guiderCamera);
        EXPECT_EQ(Link(*imagerCamera, 0), 0);
        // Loaded by the first colour link, before the guider links.
        EXPECT_TRUE(IsLoaded(TincturePath()));
        EXPECT_EQ(Link(*guiderCamera, 1), 0);
    }
    // The host calls must be the imager's colour switch followed by the guider's, in that order.
    std::vector<host_fake::HostCall> expected = host_fake::ColourSwitchCalls(0);
    for (const host_fake::HostCall &call : host_fake::ColourSwitchCalls(1)) expected.push_back(call);
    EXPECT_EQ(host->Calls(), expected);
    // Every host object created for the switch has been released.
    EXPECT_EQ(host->Alive(), 0);

    EXPECT_TRUE(plugin.Unload());
    EXPECT_TRUE(IsLoaded(TincturePath())) << "the colour enabler must stay loaded once bound";
}

}  // namespace
