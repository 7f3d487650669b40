// Every vantry-host command that meets a registry file it cannot use says
// which file, what is wrong with it and how to move it aside, and leaves the
// file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_harness.h"

namespace hosttest {
namespace {

using ::testing::HasSubstr;

// Binary and whole, so the before-and-after comparison catches any change to the file.
std::string BytesOf(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HostRegistryProblemTest, EveryCommandNamesAFileThatIsNoRegistry) {
    fake::UseFreshRegistry();
    // A ".theirs" file beside the fresh registry, removed first so that SQLite creates it anew.
    const std::filesystem::path path = std::string(getenv("PLATFORM_REGISTRY")) + ".theirs";
    std::filesystem::remove(path);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A valid SQLite database whose only table is none of a registry's, so only its contents are
    // wrong.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('theirs');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const std::string before = BytesOf(path);
    // Overwrites the variable, so every host started below opens this file as its registry.
    setenv("PLATFORM_REGISTRY", path.c_str(), 1);

    // Covers setting, reading, exposing, cooling, guiding and aborting; each must refuse with a
    // non-zero exit.
    const std::vector<std::vector<std::string>> commands = {
        {"settings", "--driver", "VantrySim.Camera", "--color", "no"},
        {"status"},
        {"expose", "--time", "0.1"},
        {"cool", "--off"},
        {"guide", "--east", "10"},
        {"abort"},
    };
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command.front());
        const RunResult run = RunHost(command);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_THAT(run.err, HasSubstr("\"" + path.string() + "\" is not a registry"));
        EXPECT_THAT(run.err, HasSubstr("mv \"" + path.string() + "\""));
        // Compared after each command, so a write by any one of them is caught at once.
        EXPECT_TRUE(BytesOf(path) == before) << "the file was changed";
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace hosttest
