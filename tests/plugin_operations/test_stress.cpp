// The imager and the guider driven at once from many host threads, the way
// a busy host drives them: exposures with readout, completion polls,
// temperature queries, guide relays, and disconnects with re-links, all
// racing for a bounded time. Every result must be one the operation may
// give, no box may open, and a watchdog names any thread that stops making
// progress (a deadlock or a lost wake-up) instead of letting the run hang.
//
// The run lasts VANTRY_STRESS_SECONDS (default 15, at most 60) seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "platform/raii.h"

namespace ops {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 20s;

int RunSeconds() {
    const char *text = std::getenv("VANTRY_STRESS_SECONDS");
    const int seconds = text ? std::atoi(text) : 15;
    return seconds < 1 ? 1 : seconds > 60 ? 60 : seconds;
}

int64_t Now() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count(); }

// One host thread: what it is doing now and when it last finished a call.
struct Worker {
    std::string name;
    std::function<bool()> step;  // one call; false when its result is not allowed
    std::atomic<const char *> doing{"starting"};
    std::atomic<int64_t> lastProgress{Now()};
    std::atomic<long> tried{0};
    std::atomic<long> held{0};
};

bool Allowed(int result) { return result == 0 || result == CAM_ERR_NOT_LINKED; }

class StressTest : public fake::ComTest {
protected:
    void SetUp() override {
        fake::ComTest::SetUp();
        for (FakeCamera *driver : {&imagerDriver_, &guiderDriver_}) {
            driver->script->SetBool(L"ImageReady", true);
            ServeImage(*driver->script, [] { return MakeImage(VT_I4, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}); }, VT_I4);
        }
        ChooseDriver(0, "Stress.Imager");
        ChooseDriver(1, "Stress.Guider");
    }

    FakeCamera imagerDriver_{L"Stress.Imager"};
    FakeCamera guiderDriver_{L"Stress.Guider"};
    fake::DialogRecorder dialogs_;
};

void AddWorkers(std::vector<std::unique_ptr<Worker>> &workers, const std::string &slot, CCamAPIDll &camera,
                int whichCcd) {
    auto add = [&](const std::string &what, std::function<bool(Worker &)> step) {
        auto worker = std::make_unique<Worker>();
        worker->name = slot + " " + what;
        Worker *self = worker.get();
        worker->step = [self, step = std::move(step)] { return step(*self); };
        workers.push_back(std::move(worker));
    };
    add("exposures", [&camera](Worker &w) {
        w.doing = "CCStartExposure";
        if (!Allowed(StartExposure(camera, 0.001, PICTURE_LIGHT))) return false;
        w.doing = "CCIsExposureComplete";
        int complete = 0;
        if (!Allowed(IsComplete(camera, complete))) return false;
        w.doing = "CCReadoutImage";
        std::vector<uint16_t> buffer(8);
        return Allowed(Readout(camera, 4, 2, buffer));
    });
    add("polls", [&camera](Worker &w) {
        w.doing = "CCIsExposureComplete";
        int complete = 0;
        return Allowed(IsComplete(camera, complete));
    });
    add("temperatures", [&camera](Worker &w) {
        w.doing = "CCQueryTemperature";
        Temperatures t;
        if (!Allowed(Query(camera, t))) return false;
        w.doing = "CCRegulateTemp";
        return Allowed(Regulate(camera, 1, -10.0));
    });
    add("relays", [&camera](Worker &w) {
        w.doing = "CCActivateRelays";
        return Allowed(Relays(camera, {5, 0, 0, 3, 0, 0, 0}));
    });
    add("links", [&camera, whichCcd](Worker &w) {
        // Linked most of the time, so that the others mostly reach the driver.
        w.doing = "waiting to disconnect";
        std::this_thread::sleep_for(40ms);
        w.doing = "CCDisconnect";
        if (camera.CCDisconnect(0) != 0) return false;
        std::this_thread::sleep_for(2ms);
        w.doing = "CCEstablishLink";
        return Link(camera, whichCcd) == 0;
    });
}

TEST_F(StressTest, ImagerAndGuiderFromManyThreadsKeepTheirResultsAndNeverStall) {
    Camera imager = NewCamera();
    Camera guider = NewCamera();
    ASSERT_EQ(Link(*imager, 0), 0);
    ASSERT_EQ(Link(*guider, 1), 0);

    std::vector<std::unique_ptr<Worker>> workers;
    AddWorkers(workers, "imager", *imager, 0);
    AddWorkers(workers, "guider", *guider, 1);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto &worker : workers) {
        threads.emplace_back([&stop, w = worker.get()] {
            // The host initialises the component model on every thread it calls from.
            platform::ComInit com;
            while (!stop) {
                const bool ok = w->step();
                ++w->tried;
                if (ok) ++w->held;
                w->doing = "between calls";
                w->lastProgress = Now();
            }
        });
    }

    // The watchdog: a thread without progress for kStallLimit is named and
    // the process ends, since joining it would hang the run.
    const auto end = Clock::now() + std::chrono::seconds(RunSeconds());
    while (Clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        // The fake records every access; only the bound on memory matters here.
        imagerDriver_.script->ClearAccesses();
        guiderDriver_.script->ClearAccesses();
        for (auto &worker : workers) {
            const int64_t idle = Now() - worker->lastProgress;
            if (idle > std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit).count()) {
                std::fprintf(stderr, "stall: thread \"%s\" has been inside %s for %lld ms\n", worker->name.c_str(),
                             worker->doing.load(), static_cast<long long>(idle));
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }
    stop = true;
    for (auto &thread : threads) thread.join();

    long tried = 0, held = 0;
    for (auto &worker : workers) {
        tried += worker->tried;
        held += worker->held;
        EXPECT_GT(worker->tried, 0) << worker->name << " never finished a call";
        EXPECT_EQ(worker->held, worker->tried) << worker->name << " got results it may not give";
    }
    std::printf("stress: %ld cases tried, %ld held, %ld failed (%zu threads, %d s)\n", tried, held, tried - held,
                workers.size(), RunSeconds());
    EXPECT_TRUE(dialogs_.Boxes().empty());

    imager->CCDisconnect(0);
    guider->CCDisconnect(0);
    EXPECT_EQ(imagerDriver_.script->InstancesAlive(), 0);
    EXPECT_EQ(guiderDriver_.script->InstancesAlive(), 0);
}

}  // namespace
}  // namespace ops
