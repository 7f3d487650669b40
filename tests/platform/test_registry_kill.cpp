// A writer killed at random moments, many times over on one store: after
// every kill the store is sound and holds every write the writer had seen
// succeed. Bounded in time; prints how many cases it tried, held and failed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/raii.h"
#include "platform/registry.h"
#include "registry_child.h"
#include "registry_loop.h"
#include "registry_scratch.h"

namespace {

using namespace std::chrono_literals;
using platform::UniqueRegKey;

const char kKey[] = "Software\\Killed";

// What the store may hold after the kills so far.
struct Expected {
    // Per value name, the steps whose data it may hold: the last one
    // acknowledged, and any step after it that was cut short by a kill (it
    // may or may not have landed). kAbsent: the value may not exist yet.
    std::map<std::string, std::set<long>> values;
    std::set<std::string> keys;  // acknowledged keys

    void acknowledged(long i) {
        const vantry_test::LoopStep step = vantry_test::loopStep(i);
        if (step.createsKey)
            keys.insert(step.name);
        else
            values[step.name] = {i};
    }
    void cutShort(long i) {
        const vantry_test::LoopStep step = vantry_test::loopStep(i);
        if (step.createsKey) return;
        auto [it, first] = values.try_emplace(step.name, std::set<long>{kAbsent});
        it->second.insert(i);
    }

    static constexpr long kAbsent = -1;
};

std::string integrity(const std::string &path) {
    // A writer killed before it created the store left nothing to check;
    // whether it acknowledged a write is judged by the values below.
    if (!std::filesystem::exists(path)) return "ok";
    sqlite3 *db = nullptr;
    std::string result = "cannot open";
    // Opened for writing, as the next registry user would: it rolls back
    // what the killed writer left half done.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt *stmt = nullptr;
        result = "cannot check";
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

// What is wrong with the store now, one line per fault.
std::vector<std::string> faults(const std::string &path, const Expected &expected) {
    std::vector<std::string> found;
    if (std::string check = integrity(path); check != "ok") found.push_back("integrity check: " + check);
    UniqueRegKey key;
    if (LSTATUS s = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, key.put()); s != ERROR_SUCCESS) {
        bool mayBeMissing = expected.keys.empty();
        for (const auto &entry : expected.values) mayBeMissing = mayBeMissing && entry.second.count(Expected::kAbsent);
        if (s != ERROR_FILE_NOT_FOUND || !mayBeMissing)
            found.push_back("the key cannot be opened: " + std::to_string(s));
        return found;
    }
    for (const auto &[name, steps] : expected.values) {
        std::vector<uint8_t> data(16384);
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS s = RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, data.data(), &size);
        data.resize(size);
        long step = Expected::kAbsent;
        if (s == ERROR_SUCCESS && size >= sizeof step) std::memcpy(&step, data.data(), sizeof step);
        const bool absentAsAllowed = s == ERROR_FILE_NOT_FOUND && steps.count(Expected::kAbsent);
        const bool heldAsAllowed = s == ERROR_SUCCESS && steps.count(step) && data == vantry_test::loopStep(step).data;
        if (!absentAsAllowed && !heldAsAllowed)
            found.push_back(name + ": status " + std::to_string(s) + ", holds step " + std::to_string(step) +
                            ", expected step " + std::to_string(*steps.begin()));
    }
    for (const std::string &name : expected.keys) {
        UniqueRegKey sub;
        if (LSTATUS s = RegOpenKeyExA(key.get(), name.c_str(), 0, KEY_READ, sub.put()); s != ERROR_SUCCESS)
            found.push_back("key " + name + ": status " + std::to_string(s));
    }
    return found;
}

TEST(RegistryKillTest, EveryAcknowledgedWriteSurvivesAKillAtAnyMoment) {
    vantry_test::ScratchRegistry store;
    constexpr int kMaxCases = 200;
    const auto deadline = std::chrono::steady_clock::now() + 25s;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // From before the writer has opened the store to several writes in.
    std::uniform_int_distribution<int> killAfterMs(0, 120);

    Expected expected;
    long next = 0;
    int tried = 0, held = 0, failed = 0;
    while (tried < kMaxCases && std::chrono::steady_clock::now() < deadline) {
        ++tried;
        vantry_test::Child child = vantry_test::spawnWriter({"loop", kKey, std::to_string(next)});
        ASSERT_GT(child.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
        kill(child.pid, SIGKILL);
        vantry_test::Finished done = vantry_test::waitFor(child);
        ASSERT_TRUE(WIFSIGNALED(done.status)) << "the writer stopped by itself: " << done.status;

        long last = next - 1;
        std::istringstream lines(done.out);
        for (long i; lines >> i;) {
            expected.acknowledged(i);
            last = i;
        }
        expected.cutShort(last + 1);
        next = last + 2;

        const std::vector<std::string> wrong = faults(store.path().string(), expected);
        if (wrong.empty()) {
            ++held;
            continue;
        }
        ++failed;
        std::string all;
        for (const std::string &line : wrong) all += "\n  " + line;
        ADD_FAILURE() << "case " << tried << " (seed " << seed << "):" << all;
    }
    std::printf("registry kill test: cases tried %d, held %d, failed %d (seed %u, %ld writes)\n", tried, held,
                failed, seed, next);
    EXPECT_EQ(failed, 0);
}

}  // namespace
