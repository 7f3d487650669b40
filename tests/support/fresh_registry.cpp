// A fresh registry per test on our own platform: a new, empty store file
// named after the test, beside the one CTest gave the program.
#include "test_environment.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fake {

void UseFreshRegistry() {
    static std::atomic<int> counter{0};
    const char *base = std::getenv("PLATFORM_REGISTRY");
    std::filesystem::path dir = base ? std::filesystem::path(base).parent_path() : std::filesystem::temp_directory_path();
    std::string name = "vantry-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".sqlite3";
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info) {
        std::string test = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : test)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        name = test + "-" + name;
    }
    std::filesystem::path file = dir / name;
    for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    setenv("PLATFORM_REGISTRY", file.c_str(), 1);
}

}  // namespace fake
