// The object's lock seen from several host threads: operations that wait
// without limit, the two that give up after 100 ms, those that take no lock,
// and the re-entry of the lock when a failure drops the link.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "platform/platform.h"
#include "platform/com.h"

namespace ops {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One thread stops at Pass() until another opens the gate.
class Gate {
public:
    void Pass() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void WaitForArrival() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return arrived_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

// Records every message box; while a gate is set, the next box stays open
// until that gate opens.
class GatedDialogs {
public:
    GatedDialogs() {
        PLATFORM_DIALOG_HANDLER handler{this, &OnBox, nullptr, nullptr};
        PlatformSetDialogHandler(&handler);
    }
    ~GatedDialogs() { PlatformSetDialogHandler(nullptr); }
    GatedDialogs(const GatedDialogs &) = delete;
    GatedDialogs &operator=(const GatedDialogs &) = delete;

    void HoldNextBox(Gate *gate) {
        std::lock_guard lock(mutex_);
        gate_ = gate;
    }
    std::vector<fake::Box> Boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

private:
    static int OnBox(void *context, LPCSTR text, LPCSTR caption, UINT type) {
        auto *self = static_cast<GatedDialogs *>(context);
        Gate *gate = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            self->boxes_.push_back({text ? text : "", caption ? caption : "", type});
            gate = std::exchange(self->gate_, nullptr);
        }
        if (gate) gate->Pass();
        return IDOK;
    }

    mutable std::mutex mutex_;
    std::vector<fake::Box> boxes_;
    Gate *gate_ = nullptr;
};

// A host thread: initialises the component model, as the host must.
template <typename Body>
std::thread HostThread(Body body) {
    return std::thread([body = std::move(body)]() mutable {
        platform::ComInit com;
        body();
    });
}

template <typename Body>
Clock::duration Timed(Body body) {
    const auto start = Clock::now();
    body();
    return Clock::now() - start;
}

class LockTest : public DriverTest {
protected:
    // Stores known temperatures in the object through a query.
    void StoreTemperatures() {
        script_->SetBool(L"CoolerOn", true);
        script_->SetDouble(L"CCDTemperature", -7.5);
        script_->SetDouble(L"SetCCDTemperature", -10.0);
        script_->SetDouble(L"CoolerPower", 55.0);
        Temperatures t;
        ASSERT_EQ(Query(*camera_, t), 0);
        ASSERT_EQ(t, kStored);
    }

    // Both short-wait operations give up after about 100 ms without the driver.
    void ExpectShortWaitsGiveUp(const Temperatures &expected) {
        script_->ClearAccesses();
        int complete = 7;
        int pollResult = -1;
        const auto pollTime = Timed([&] { pollResult = IsComplete(*camera_, complete); });
        EXPECT_EQ(pollResult, 0);
        EXPECT_EQ(complete, 0);
        EXPECT_GE(pollTime, milliseconds(90));
        EXPECT_LT(pollTime, milliseconds(2000));

        Temperatures t;
        int queryResult = -1;
        const auto queryTime = Timed([&] { queryResult = Query(*camera_, t); });
        EXPECT_EQ(queryResult, 0);
        EXPECT_EQ(t, expected);
        EXPECT_GE(queryTime, milliseconds(90));
        EXPECT_LT(queryTime, milliseconds(2000));
        EXPECT_TRUE(script_->Accesses().empty());
    }

    const Temperatures kStored{-7.5, 55.0, 1, -10.0};
    GatedDialogs dialogs_;
};

TEST_F(LockTest, WhileTheDarkFramePromptIsOpenShortWaitsGiveUpAndLockFreeOperationsRun) {
    script_->SetBool(L"HasShutter", false);
    LinkDefault();
    StoreTemperatures();

    Gate prompt;
    dialogs_.HoldNextBox(&prompt);
    int startResult = -1;
    std::thread exposing = HostThread([&] { startResult = StartExposure(*camera_, 1.0, PICTURE_DARK); });
    prompt.WaitForArrival();

    ExpectShortWaitsGiveUp(kStored);
    // These take no lock: they return while the prompt holds it.
    SetSubFrame(*camera_, 0, 0, 8, 4);
    MakeExposureState(*camera_, 2);
    EXPECT_EQ(FullDynamicRange(*camera_), 65535u);

    prompt.Open();
    exposing.join();
    EXPECT_EQ(startResult, 0);
    EXPECT_EQ(Rendered(*script_), (std::vector<std::wstring>{L"CameraState", L"StartExposure(1,0)"}));
}

TEST_F(LockTest, UnlinkedObjectHoldingItsLockStillAnswersTheStoredTemperatures) {
    LinkDefault();
    StoreTemperatures();
    ASSERT_EQ(camera_->CCDisconnect(0), 0);
    ChooseDriver(0, "");

    Gate noDriverBox;
    dialogs_.HoldNextBox(&noDriverBox);
    int linkResult = -1;
    std::thread linking = HostThread([&] { linkResult = Link(*camera_); });
    noDriverBox.WaitForArrival();

    ExpectShortWaitsGiveUp(kStored);

    noDriverBox.Open();
    linking.join();
    EXPECT_EQ(linkResult, CAM_ERR_NOT_AVAILABLE);
}

TEST_F(LockTest, BeforeDownloadWaitsForTheReadoutToFinish) {
    Gate driver;
    script_->SetProducer(L"ImageArray", [&driver](VARIANT &v) {
        driver.Pass();
        v.vt = VT_ARRAY | VT_I4;
        v.parray = MakeImage(VT_I4, 4, 1, {1, 2, 3, 4});
    });
    LinkDefault();
    StoreTemperatures();

    std::vector<uint16_t> pixels(4, 0);
    int readResult = -1;
    std::thread reading = HostThread([&] { readResult = Readout(*camera_, 4, 1, pixels); });
    driver.WaitForArrival();

    std::atomic<bool> downloadReady{false};
    std::vector<uint16_t> seenByDownload;
    std::thread downloading = HostThread([&] {
        camera_->BeforeDownload(ZZCAM2_ASCOM, CCD_IMAGER);
        seenByDownload = pixels;
        downloadReady = true;
    });

    ExpectShortWaitsGiveUp(kStored);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(downloadReady);

    driver.Open();
    reading.join();
    downloading.join();
    EXPECT_EQ(readResult, 0);
    EXPECT_EQ(seenByDownload, (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST_F(LockTest, FailureReportedOnOneThreadLeavesTheLockFreeForOthers) {
    script_->SetShort(L"CameraState", 2);
    LinkDefault();

    int startResult = -1;
    std::thread exposing = HostThread([&] { startResult = StartExposure(*camera_, 1.0, PICTURE_LIGHT); });
    exposing.join();
    EXPECT_EQ(startResult, CAM_ERR_NOT_LINKED);
    EXPECT_EQ(dialogs_.Boxes(), std::vector<fake::Box>{ErrorBox("Camera not in IDLE/READY state")});

    // A lock still held would make these time out and answer 0.
    Temperatures t;
    EXPECT_EQ(Query(*camera_, t), CAM_ERR_NOT_LINKED);
    int complete = 7;
    EXPECT_EQ(IsComplete(*camera_, complete), CAM_ERR_NOT_LINKED);
    EXPECT_EQ(NumBins(*camera_), 4);
}

// The next three are judged mostly by ThreadSanitizer: values that one
// thread writes while another reads them without the object's lock.
TEST_F(LockTest, TimedOutQueryReadsTemperaturesWhileAnotherQueryStoresThem) {
    LinkDefault();
    script_->SetBool(L"CoolerOn", true);
    script_->SetDouble(L"SetCCDTemperature", -10.0);
    script_->SetProducer(L"CCDTemperature", [](VARIANT &v) {
        std::this_thread::sleep_for(milliseconds(150));
        v.vt = VT_R8;
        v.dblVal = -3.0;
    });

    std::atomic<bool> done{false};
    std::thread querying = HostThread([&] {
        for (int i = 0; i < 3; ++i) {
            Temperatures t;
            EXPECT_EQ(Query(*camera_, t), 0);
        }
        done = true;
    });
    while (!done) {
        Temperatures t;
        EXPECT_EQ(Query(*camera_, t), 0);
    }
    querying.join();
}

TEST_F(LockTest, LockFreeValuesMeetAnExposureStartOnAnotherThread) {
    LinkDefault();
    std::atomic<bool> done{false};
    std::thread exposing = HostThread([&] {
        for (int i = 0; i < 200; ++i) EXPECT_EQ(StartExposure(*camera_, 0.1, PICTURE_LIGHT), 0);
        done = true;
    });
    for (int i = 0; !done; ++i) {
        SetSubFrame(*camera_, i, i, 100 + i, 50 + i);
        MakeExposureState(*camera_, 1 + i % 4);
        int width = 0, height = 0;
        EXPECT_EQ(ChipSize(*camera_, 1 + i % 3, 1 + i % 2, width, height), 0);
        EXPECT_EQ(FullDynamicRange(*camera_), 65535u);
    }
    exposing.join();
}

TEST_F(LockTest, TwoObjectsGuideAtOnce) {
    FakeCamera guiderDriver(L"Fake.Guider");
    ChooseDriver(1, "Fake.Guider");
    Camera guider = NewCamera();
    LinkDefault();
    ASSERT_EQ(Link(*guider, 1), 0);
    guiderDriver.script->ClearAccesses();

    // Many rounds: each read or write of a direction has only a short
    // window in which the other thread is not ordered against it.
    auto guide = [](CCamAPIDll &camera) {
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(Relays(camera, {300, 100, 0, 40, 0, 0, 0}), 0);
            EXPECT_EQ(Relays(camera, {0, 0, 0, 0, 0, 0, 0}), 0);
        }
    };
    std::thread imagerThread = HostThread([&] { guide(*camera_); });
    std::thread guiderThread = HostThread([&] { guide(*guider); });
    imagerThread.join();
    guiderThread.join();
    // Both sent east then south; every quiet pulse went east and south.
    for (const auto &script : {script_, guiderDriver.script}) {
        for (const fake::Access &a : script->Accesses()) {
            const std::wstring pulse = Render(a);
            EXPECT_TRUE(pulse == L"PulseGuide(2,200)" || pulse == L"PulseGuide(1,40)" || pulse == L"PulseGuide(2,0)" ||
                        pulse == L"PulseGuide(1,0)")
                << fake::Narrow(pulse);
        }
    }
}

}  // namespace
}  // namespace ops
