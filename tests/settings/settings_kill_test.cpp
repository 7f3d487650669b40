// A process storing a slot's driver and colour flag, killed at random
// moments many times over: afterwards the slot always holds a driver with
// the flag stored together with it, and never less than the last pair the
// child saw stored. Bounded in time; prints how many cases it tried, held
// and failed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "registry_child.h"
#include "settings/settings_store.h"
#include "settings_pair.h"
#include "test_environment.h"

namespace {

using namespace std::chrono_literals;

constexpr long kNothing = -1;

// Which step the imager slot holds now, when it is `known` (the last pair
// acknowledged, or kNothing) or `unseen` (a pair cut short by the kill,
// which may have landed); otherwise what is wrong with it.
struct Found {
    long step = kNothing;
    std::string fault;
};

Found inspect(long known, long unseen) {
    std::optional<settings::CPluginSettings> store = settings::CPluginSettings::Open();
    if (!store) return {kNothing, "the settings key cannot be opened"};
    const settings::SlotChoice choice = store->Read(0);
    if (known == kNothing && choice.driver.empty())
        return {kNothing, choice.color ? "no driver, yet the colour flag is set" : ""};
    for (long step : {known, unseen}) {
        if (step == kNothing || choice.driver != settings_test::pairDriver(step)) continue;
        if (choice.color != settings_test::pairColor(step))
            return {step, choice.driver + " is stored with the colour flag of another pair"};
        return {step, ""};
    }
    return {kNothing, "holds \"" + choice.driver + "\", expected step " + std::to_string(known) + " or " +
                          std::to_string(unseen)};
}

TEST(SettingsKillTest, DriverAndColourFlagSurviveAKillOnlyTogether) {
    // A store of this run's own, which the children inherit: the store CTest
    // names would hold the pairs of the run before, which this run's steps
    // start over from.
    fake::UseFreshRegistry();
    constexpr int kMaxCases = 120;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // From before the child has opened the store to several pairs in.
    std::uniform_int_distribution<int> killAfterMs(0, 60);

    long next = 0, known = kNothing;
    int tried = 0, held = 0, failed = 0;
    while (tried < kMaxCases && std::chrono::steady_clock::now() < deadline) {
        ++tried;
        vantry_test::Child child = vantry_test::spawnProgram("settings_pair_writer", {std::to_string(next)});
        ASSERT_GT(child.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
        kill(child.pid, SIGKILL);
        vantry_test::Finished done = vantry_test::waitFor(child);
        ASSERT_TRUE(WIFSIGNALED(done.status)) << "the child stopped by itself: " << done.status;

        long unseen = next;  // the first pair the child did not acknowledge
        std::istringstream lines(done.out);
        for (long i; lines >> i;) {
            known = i;
            unseen = i + 1;
        }
        const Found found = inspect(known, unseen);
        if (found.fault.empty()) {
            ++held;
            known = found.step;
        } else {
            ++failed;
            ADD_FAILURE() << "case " << tried << " (seed " << seed << "): " << found.fault;
        }
        next = unseen + 1;
    }
    std::printf("settings kill test: cases tried %d, held %d, failed %d (seed %u, %ld pairs)\n", tried, held,
                failed, seed, next);
    EXPECT_EQ(failed, 0);
}

}  // namespace
