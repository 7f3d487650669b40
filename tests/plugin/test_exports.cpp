// The plug-in's plain exports and the camera object's own state.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "dialog_recorder.h"
#include "fake_driver.h"
#include "test_environment.h"
#include "platform/library.h"
#include "vantry/cam_api.h"

namespace {

TEST(DisplayName, ShortenedToTheBuffer) {
    struct Case {
        int size;
        const char *expected;
    };
    for (Case c : {Case{64, "ASCOM Camera"}, Case{13, "ASCOM Camera"}, Case{12, "ASCOM Camer"}, Case{5, "ASCO"},
                   Case{1, ""}}) {
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(CamAPIGetDisplayName(buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer of " << c.size;
    }
}

TEST(DisplayName, SizeBelowOneWritesNothing) {
    for (int size : {0, -1, -100}) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(CamAPIGetDisplayName(buffer, size), 0);
        EXPECT_EQ(std::string(buffer, 4), "xxxx") << "size " << size;
    }
}

TEST(Exports, DeviceIdAndOrdinals) {
    int32_t id = 0;
    EXPECT_EQ(CamAPIGetDeviceId(&id), 0);
    EXPECT_EQ(id, 10000);

    HMODULE self = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(&AllocObject), &self));
    struct Entry {
        int ordinal;
        const char *name;
        void *address;
    };
    for (Entry e : {Entry{20, "DllMain", reinterpret_cast<void *>(&DllMain)},
                    Entry{21, "CamAPIGetDisplayName", reinterpret_cast<void *>(&CamAPIGetDisplayName)},
                    Entry{22, "CamAPIGetDeviceId", reinterpret_cast<void *>(&CamAPIGetDeviceId)},
                    Entry{24, "AllocObject", reinterpret_cast<void *>(&AllocObject)}}) {
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(self, MAKEINTRESOURCEA(e.ordinal))), e.address) << e.name;
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(self, e.name)), e.address) << e.name;
    }
    EXPECT_EQ(GetProcAddress(self, MAKEINTRESOURCEA(23)), nullptr);
    EXPECT_TRUE(DllMain(nullptr, 1, nullptr));
}

TEST(CameraObject, StartingValuesAndOwnState) {
    std::unique_ptr<CCamAPIDll> camera(AllocObject());
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->GetCameraId(), 10000);
    EXPECT_EQ(camera->GetLinked(), 0);
    EXPECT_EQ(camera->GetVersion(), 5);
    EXPECT_EQ(camera->GetLineReadout(), 0);
    EXPECT_EQ(camera->CCSetShutter(1), 0);
    EXPECT_EQ(camera->CCUpdateClock(), 0);
    int a = 7;
    EXPECT_EQ(camera->CCSetImageProps(ZZCAM2_ASCOM, CCD_IMAGER, a, nullptr), 0);

    camera->SetCameraId(static_cast<enumZZCAM2>(42));
    EXPECT_EQ(camera->GetCameraId(), 42);
    camera->SetLinked(7);
    EXPECT_EQ(camera->GetLinked(), 1);
    camera->SetLinked(0);
    EXPECT_EQ(camera->GetLinked(), 0);

    char name[5];
    camera->GetDisplayName(name, sizeof name);
    EXPECT_STREQ(name, "ASCO");
}

class CopiedCamera : public fake::ComTest {
protected:
    std::shared_ptr<fake::Script> script_ = std::make_shared<fake::Script>();
    fake::Registration registration_{L"Fake.Camera", script_};
    fake::DialogRecorder dialogs_;
};

// Copies share the mutex and the driver client: destroying one copy leaves
// the other working, and the last one releases them once.
TEST_F(CopiedCamera, CopiesShareMutexAndClientSafely) {
    script_->DefaultCamera();
    fake::WriteString("Software\\Software Bisque\\CCDSoft\\Quenby", "Imager", "Fake.Camera", false);
    auto original = std::make_unique<CCamAPIDll>();
    int which = 0;
    enumZZCAM2 out = ZZCAM2_ASCOM;
    int unusedOut = 0;
    ASSERT_EQ(original->CCEstablishLink(LPT_NONE, which, ZZCAM2_ASCOM, out, 0, unusedOut), 0);

    auto copy = std::make_unique<CCamAPIDll>(*original);
    CCamAPIDll assigned;
    assigned = *original;
    original.reset();
    EXPECT_EQ(script_->InstancesAlive(), 1);

    double temperature = 0, power = 0, setPoint = 0;
    int coolerOn = 0;
    EXPECT_EQ(copy->CCQueryTemperature(temperature, power, nullptr, 0, coolerOn, setPoint), 0);
    EXPECT_EQ(temperature, 20.0);
    copy.reset();
    EXPECT_EQ(assigned.CCDisconnect(0), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
    EXPECT_TRUE(dialogs_.Boxes().empty());
}

TEST_F(CopiedCamera, DestroyingALinkedObjectDisconnectsWithoutCoolerCommand) {
    script_->DefaultCamera();
    fake::WriteString("Software\\Software Bisque\\CCDSoft\\Quenby", "Imager", "Fake.Camera", false);
    auto camera = std::unique_ptr<CCamAPIDll>(AllocObject());
    int which = 0;
    enumZZCAM2 out = ZZCAM2_ASCOM;
    int unusedOut = 0;
    ASSERT_EQ(camera->CCEstablishLink(LPT_NONE, which, ZZCAM2_ASCOM, out, 0, unusedOut), 0);
    script_->ClearAccesses();
    camera.reset();
    EXPECT_EQ(script_->Count(L"Connected", DISPATCH_PROPERTYPUT), 2);
    EXPECT_EQ(script_->Count(L"CoolerOn", DISPATCH_PROPERTYPUT), 0);
    EXPECT_EQ(script_->InstancesAlive(), 0);
}

}  // namespace
