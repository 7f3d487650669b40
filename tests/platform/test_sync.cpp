// Mutex handles: recursion, ownership, time-outs, names and closing; the
// per-thread last error and the tick count.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sync.h"

namespace {

using platform::UniqueHandle;
using Clock = std::chrono::steady_clock;

// What another thread gets when it tries the mutex without waiting.
DWORD try_from_other_thread(HANDLE h) {
    DWORD result = WAIT_FAILED;
    std::thread([&] {
        result = WaitForSingleObject(h, 0);
        if (result == WAIT_OBJECT_0) ReleaseMutex(h);
    }).join();
    return result;
}

// Holds a mutex on a thread of its own until told to let go.
class OtherOwner {
public:
    explicit OtherOwner(HANDLE h) : thread_([this, h] {
        const DWORD got = WaitForSingleObject(h, INFINITE);
        acquired_.set_value(got);
        letGo_.get_future().wait();
        if (got == WAIT_OBJECT_0) ReleaseMutex(h);
    }) {
        EXPECT_EQ(acquired_.get_future().get(), WAIT_OBJECT_0);
    }
    ~OtherOwner() { release(); }
    void release() {
        if (!thread_.joinable()) return;
        letGo_.set_value();
        thread_.join();
    }

private:
    std::promise<DWORD> acquired_;
    std::promise<void> letGo_;
    std::thread thread_;
};

TEST(Mutex, NeedsOneReleasePerAcquisition) {
    UniqueHandle m(CreateMutexA(nullptr, TRUE, nullptr));
    ASSERT_TRUE(m);
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);  // second level
    EXPECT_EQ(try_from_other_thread(m.get()), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m.get()));
    EXPECT_EQ(try_from_other_thread(m.get()), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m.get()));
    EXPECT_EQ(try_from_other_thread(m.get()), WAIT_OBJECT_0);
}

TEST(Mutex, StartsFreeWithoutInitialOwner) {
    UniqueHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    EXPECT_EQ(try_from_other_thread(m.get()), WAIT_OBJECT_0);
}

TEST(Mutex, TimesOutWhileAnotherThreadHoldsIt) {
    UniqueHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    OtherOwner owner(m.get());
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(m.get(), 100), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_TIMEOUT);
    owner.release();
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m.get()));
}

TEST(Mutex, AWaiterGetsItWhenReleased) {
    UniqueHandle m(CreateMutexA(nullptr, TRUE, nullptr));
    auto waiter = std::async(std::launch::async, [h = m.get()] {
        const DWORD got = WaitForSingleObject(h, INFINITE);
        if (got == WAIT_OBJECT_0) ReleaseMutex(h);
        return got;
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(ReleaseMutex(m.get()));
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
}

TEST(Mutex, OnlyTheOwnerMayRelease) {
    UniqueHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m.get()));  // nobody holds it
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

    OtherOwner owner(m.get());
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m.get()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_TIMEOUT);  // still the other thread's
}

TEST(Mutex, SerialisesRecursiveCriticalSections) {
    UniqueHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    long counter = 0;  // deliberately not atomic: the mutex must protect it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                platform::ScopedMutexWait outer(m.get());
                platform::ScopedMutexWait inner(m.get());
                counter = counter + 1;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 2000);
}

TEST(NamedMutex, SameNameIsTheSameMutex) {
    SetLastError(12345);
    UniqueHandle first(CreateMutexA(nullptr, FALSE, "vantry-test-camera"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    UniqueHandle second(CreateMutexA(nullptr, TRUE, "vantry-test-camera"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_NE(first.get(), second.get());
    // Opening an existing mutex does not take it, whatever it asks for.
    EXPECT_EQ(try_from_other_thread(second.get()), WAIT_OBJECT_0);

    OtherOwner owner(first.get());
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
    owner.release();

    // The object outlives the handle it was created through.
    first.reset();
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(second.get()));
}

TEST(NamedMutex, NameIsFreedWithTheLastHandle) {
    UniqueHandle held(CreateMutexA(nullptr, TRUE, "vantry-test-reuse"));
    held.reset();  // closed while owned: the object goes with its last handle
    UniqueHandle fresh(CreateMutexA(nullptr, FALSE, "vantry-test-reuse"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(try_from_other_thread(fresh.get()), WAIT_OBJECT_0);
}

TEST(NamedMutex, UnnamedMutexesArePrivate) {
    UniqueHandle a(CreateMutexA(nullptr, TRUE, nullptr));
    UniqueHandle b(CreateMutexA(nullptr, FALSE, nullptr));
    EXPECT_EQ(try_from_other_thread(b.get()), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(a.get()));
}

TEST(Handles, BadHandlesAreRefused) {
    int notAHandle = 0;
    HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));

    for (HANDLE bad : {HANDLE(nullptr), HANDLE(&notAHandle), h}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_FALSE(ReleaseMutex(bad));
    }
}

TEST(Handles, ClosedHandleStaysRefusedWhenANewMutexTakesItsPlace) {
    HANDLE closed = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    UniqueHandle reopened(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_TRUE(reopened);

    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(WaitForSingleObject(reopened.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(reopened.get()));
}

// Handles are looked up without a lock while other threads open and close
// theirs: a mutex still excludes, a closed handle stays refused however its
// slot and its mutex are reused, and a name shared by threads that keep
// opening and closing it is one mutex while any of them holds it.
TEST(Handles, LookupsWhileOtherThreadsOpenAndClose) {
    constexpr int kRounds = 1500;
    UniqueHandle shared(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_TRUE(shared);
    long sharedCount = 0;  // guarded by `shared`
    long namedCount = 0;   // guarded by the named mutex
    std::atomic<HANDLE> lastClosed{nullptr};
    std::atomic<int> closedButAccepted{0}, failures{0};

    std::vector<std::thread> threads;
    // Opening, taking and closing private mutexes, some created owned.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const bool owned = (i + t) % 2 == 0;
                HANDLE h = CreateMutexA(nullptr, owned, nullptr);
                if (!h || WaitForSingleObject(h, 0) != WAIT_OBJECT_0) ++failures;
                if (!ReleaseMutex(h)) ++failures;
                if (owned && !ReleaseMutex(h)) ++failures;
                if (!CloseHandle(h)) ++failures;
                lastClosed.store(h);
            }
        });
    }
    // Taking the shared mutex, and trying handles that were closed.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                {
                    platform::ScopedMutexWait lock(shared.get());
                    sharedCount = sharedCount + 1;
                }
                if (HANDLE closed = lastClosed.load()) {
                    if (WaitForSingleObject(closed, 0) != WAIT_FAILED) ++closedButAccepted;
                    if (ReleaseMutex(closed)) ++closedButAccepted;
                }
            }
        });
    }
    // Opening a name, taking it, closing it.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                UniqueHandle named(CreateMutexA(nullptr, FALSE, "vantry-test-churn"));
                if (!named) {
                    ++failures;
                    continue;
                }
                platform::ScopedMutexWait lock(named.get());
                namedCount = namedCount + 1;
            }
        });
    }
    for (auto &thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(closedButAccepted.load(), 0);
    EXPECT_EQ(sharedCount, 2 * kRounds);
    EXPECT_EQ(namedCount, 2 * kRounds);
}

// A thread waiting on a mutex whose handles are all closed and whose
// storage becomes another mutex does not take the new one, and the new
// one's owner can still hand it to its own waiter.
TEST(Handles, AWaiterOnAClosedMutexDoesNotTakeItsSuccessor) {
    HANDLE first = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(first, nullptr);
    OtherOwner owner(first);
    auto stale = std::async(std::launch::async, [first] { return WaitForSingleObject(first, 300); });
    // Closed while the other thread owns it and a waiter waits on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(CloseHandle(first));

    UniqueHandle second(CreateMutexA(nullptr, TRUE, nullptr));
    ASSERT_TRUE(second);
    auto waiter = std::async(std::launch::async, [h = second.get()] {
        const DWORD got = WaitForSingleObject(h, INFINITE);
        if (got == WAIT_OBJECT_0) ReleaseMutex(h);
        return got;
    });
    EXPECT_TRUE(ReleaseMutex(second.get()));
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    // Timed out, or refused when it came after the close.
    EXPECT_NE(stale.get(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(second.get()));
}

TEST(LastError, BelongsToEachThread) {
    SetLastError(5);
    DWORD seenByOther = 1, setByOther = 0;
    std::thread([&] {
        seenByOther = GetLastError();
        SetLastError(7);
        setByOther = GetLastError();
    }).join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(setByOther, 7u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Time, TickCountFollowsSleep) {
    const DWORD before = GetTickCount();
    Sleep(50);
    const DWORD elapsed = GetTickCount() - before;
    // Both readings are cut to whole milliseconds.
    EXPECT_GE(elapsed, 49u);
    EXPECT_LT(elapsed, 5000u);
}

}  // namespace
