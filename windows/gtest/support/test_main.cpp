// The entry of every test program in the Windows build. Before any test
// runs, the registry is a fresh scratch one and message boxes are answered
// (first button, logged) instead of shown; each test starts on a fresh
// registry of its own, as every test on our own platform starts on an empty
// store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fresh_registry.h"
#include "platform/dialogs.h"
#include "test_environment.h"

namespace {

class FreshRegistryPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { fake::UseFreshRegistry(); }
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleMock(&argc, argv);
    PlatformSetDialogHandler(nullptr);
    fake::UseFreshRegistry();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRegistryPerTest);
    const int result = RUN_ALL_TESTS();
    fake::FreeTestRegistries();
    return result;
}
