// One chooser shared by threads that switch its device type while others
// read it and choose: every read and every list must belong to one device
// type, never a torn mixture.
#include <gtest/gtest.h>

#include <thread>

#include "chooser_harness.h"

namespace chooser_test {
namespace {

TEST(ChooserConcurrency, DeviceTypeWritesAndChoicesFromManyThreads) {
    platform::ComInit com;
    ASSERT_TRUE(SUCCEEDED(com.status()));
    clearProfile();
    registerDriver("Camera", "Only.Camera", "The camera");
    registerDriver("Telescope", "Only.Telescope", "The telescope");
    ScriptedDialogs dialogs;
    dialogs.answerAlways(0);
    ChooserLibrary library = ChooserLibrary::load();
    ASSERT_EQ(library.registerStatus, S_OK);
    platform::ComPtr<IDispatch> chooser = createChooser();
    ASSERT_TRUE(chooser);

    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            platform::ComInit threadCom;
            const std::wstring mine = t % 2 ? L"Camera" : L"Telescope";
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_EQ(putText(chooser.get(), L"DeviceType", mine).status, S_OK);
                const CallOutcome type = getProperty(chooser.get(), L"DeviceType");
                EXPECT_TRUE(type.text == L"Camera" || type.text == L"Telescope") << std::string(
                    type.text.begin(), type.text.end());
                const CallOutcome picked = choose(chooser.get(), L"");
                EXPECT_EQ(picked.status, S_OK);
                EXPECT_TRUE(picked.text == L"Only.Camera" || picked.text == L"Only.Telescope");
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    for (const ListPrompt &prompt : dialogs.prompts()) {
        const bool camera = prompt.title == "Choose a Camera driver";
        EXPECT_EQ(prompt.items, std::vector<std::string>{camera ? "The camera" : "The telescope"}) << prompt.title;
    }
    EXPECT_EQ(dialogs.prompts().size(), size_t{kThreads * kRounds});
}

}  // namespace
}  // namespace chooser_test
