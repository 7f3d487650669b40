// Mutex handles, waits, the per-thread last error, sleeping and the tick
// count.

#include "platform/sync.h"

#include "registry_transaction.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

__attribute__((tls_model("initial-exec"))) thread_local DWORD t_lastError = ERROR_SUCCESS;

// Thread identities that are never reused, unlike pthread ids: a mutex
// left owned by a finished thread must not pass to a new thread that
// happens to get the same id.
uint64_t current_thread() {
    static std::atomic<uint64_t> next{1};
    __attribute__((tls_model("initial-exec"))) thread_local const uint64_t id =
        next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

// A recursive mutex owned by a thread, with timed acquisition.
//
// Taking a free mutex and giving it back are one atomic exchange each; the
// inner lock and condition only come into play when a thread has to wait.
// A waiter counts itself under the inner lock before it tries again, and a
// releaser frees the owner before it looks at the count (both sequentially
// consistent), so either the waiter's try sees the mutex free or the
// releaser sees the waiter and wakes it: no wake-up is lost.
class Mutex {
public:
    Mutex(std::string name, uint64_t initialOwner)
        : name_(std::move(name)), owner_(initialOwner), depth_(initialOwner ? 1 : 0) {}

    const std::string &name() const { return name_; }

    // True when the calling thread now holds it, without waiting: it held
    // it already (one level deeper) or it was free.
    bool tryAcquire(uint64_t me) {
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;  // only the owner touches the depth
            return true;
        }
        return claim(me);
    }

    // True once the calling thread holds it; false when the time ran out
    // first.
    bool acquire(DWORD milliseconds) {
        const uint64_t me = current_thread();
        if (tryAcquire(me)) return true;
        std::unique_lock lock(m_);
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        const auto claimed = [&] { return claim(me); };
        bool acquired = true;
        if (milliseconds == INFINITE)
            freed_.wait(lock, claimed);
        else
            acquired = freed_.wait_for(lock, std::chrono::milliseconds(milliseconds), claimed);
        waiters_.fetch_sub(1, std::memory_order_relaxed);
        return acquired;
    }

    // False when the calling thread does not hold it.
    bool release() {
        if (owner_.load(std::memory_order_relaxed) != current_thread()) return false;
        if (--depth_ > 0) return true;
        owner_.store(0, std::memory_order_seq_cst);
        if (waiters_.load(std::memory_order_seq_cst) > 0) {
            // Taking the inner lock waits out a waiter between its count
            // and its sleep, so the notification reaches it.
            { std::lock_guard lock(m_); }
            freed_.notify_one();
        }
        return true;
    }

    // Open handles to this mutex; guarded by the handle table's lock.
    size_t handleCount = 0;

private:
    bool claim(uint64_t me) {
        uint64_t free = 0;
        if (!owner_.compare_exchange_strong(free, me, std::memory_order_seq_cst)) return false;
        depth_ = 1;
        return true;
    }

    const std::string name_;
    std::mutex m_;
    std::condition_variable freed_;
    std::atomic<unsigned> waiters_{0};
    std::atomic<uint64_t> owner_;  // 0: free
    ULONG depth_;
};

// The handle table's lock: held only for a lookup or a table change, never
// while waiting, so a waiter spins briefly and then yields. Every wait and
// release of a platform mutex takes it; an atomic flag costs a fraction of
// a pthread mutex's lock and unlock.
class TableLock {
public:
    void lock() {
        for (unsigned spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins >= 64) {
                    std::this_thread::yield();
                    spins = 0;
                } else {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                }
            }
        }
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

enum class HandleKind : uint32_t { Mutex = 0x4D555458 };

struct HandleRecord {
    HandleKind kind;
    std::shared_ptr<Mutex> mutex;
};

// Every open handle, so that a stale or made-up handle value is refused
// rather than dereferenced; and the named mutexes, so that opening a name
// again reaches the same object.
//
// A handle's value is its slot's index + 1 in the low 32 bits and the
// slot's generation in the high 32: checking one is a bounds check and a
// comparison, and a closed handle stays refused after its slot is reused.
// Generations start at 1, so no pointer into this process's memory is
// ever mistaken for a handle.
struct HandleTable {
    struct Slot {
        uint32_t generation = 0;
        std::unique_ptr<HandleRecord> record;
    };
    TableLock lock;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    std::unordered_map<std::string, std::shared_ptr<Mutex>> named;

    // Null when `handle` is not open. Call with the lock held.
    HandleRecord *find(HANDLE handle) {
        const auto value = reinterpret_cast<uintptr_t>(handle);
        const uint64_t low = value & 0xffffffffu;
        if (low == 0) return nullptr;
        const uint64_t index = low - 1;
        if (index >= slots.size()) return nullptr;
        Slot &slot = slots[index];
        if (!slot.record || slot.generation != static_cast<uint32_t>(value >> 32)) return nullptr;
        return slot.record.get();
    }

    HANDLE open(std::unique_ptr<HandleRecord> record) {
        uint32_t index;
        if (!freeSlots.empty()) {
            index = freeSlots.back();
            freeSlots.pop_back();
        } else {
            index = static_cast<uint32_t>(slots.size());
            slots.emplace_back();
        }
        Slot &slot = slots[index];
        if (++slot.generation == 0) slot.generation = 1;
        slot.record = std::move(record);
        return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(slot.generation) << 32) | (uintptr_t{index} + 1));
    }

    // The record of an open handle, taken out of the table; null when not open.
    std::unique_ptr<HandleRecord> close(HANDLE handle) {
        HandleRecord *record = find(handle);
        if (!record) return nullptr;
        const uint32_t index = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(handle) & 0xffffffffu) - 1);
        freeSlots.push_back(index);
        return std::move(slots[index].record);
    }
};

// Never destroyed: handles may still be closed from other libraries' static
// destructors at exit.
HandleTable &handle_table() {
    static HandleTable &table = *new HandleTable;
    return table;
}

// The mutex behind an open handle, or null; call with the table locked.
Mutex *open_mutex(HandleTable &table, HANDLE handle) {
    HandleRecord *record = table.find(handle);
    if (!record || record->kind != HandleKind::Mutex) return nullptr;
    return record->mutex.get();
}

}  // namespace

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    const std::string name = lpName ? lpName : "";
    HandleTable &table = handle_table();
    try {
        auto record = std::make_unique<HandleRecord>();
        record->kind = HandleKind::Mutex;
        bool existed = false;
        std::lock_guard guard(table.lock);
        if (!name.empty()) {
            if (auto it = table.named.find(name); it != table.named.end()) {
                // Opening an existing mutex never takes ownership of it.
                record->mutex = it->second;
                existed = true;
            }
        }
        if (!record->mutex) {
            // Ownership is set before the name becomes visible, so that no
            // other thread can take the mutex in between.
            record->mutex = std::make_shared<Mutex>(name, bInitialOwner ? current_thread() : 0);
            if (!name.empty()) table.named.emplace(name, record->mutex);
        }
        Mutex &mutex = *record->mutex;
        HANDLE handle = nullptr;
        try {
            handle = table.open(std::move(record));
        } catch (const std::bad_alloc &) {
            // A new name must not outlive the handle that failed to open.
            if (!existed && mutex.handleCount == 0 && !name.empty()) table.named.erase(name);
            throw;
        }
        ++mutex.handleCount;
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    std::shared_ptr<Mutex> waitingFor;
    {
        HandleTable &table = handle_table();
        std::lock_guard guard(table.lock);
        Mutex *mutex = open_mutex(table, hHandle);
        if (!mutex) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (mutex->tryAcquire(current_thread())) return WAIT_OBJECT_0;
        // A wait happens outside the table's lock; the reference keeps the
        // mutex alive even if another thread closes the handle meanwhile.
        waitingFor = table.find(hHandle)->mutex;
    }
    return waitingFor->acquire(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL ReleaseMutex(HANDLE hMutex) {
    HandleTable &table = handle_table();
    std::lock_guard guard(table.lock);
    Mutex *mutex = open_mutex(table, hMutex);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!mutex->release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
    std::unique_ptr<HandleRecord> closing;
    {
        HandleTable &table = handle_table();
        std::lock_guard guard(table.lock);
        closing = table.close(hObject);
        if (closing) {
            // The name goes with the last handle; a later create makes a new mutex.
            Mutex &mutex = *closing->mutex;
            if (--mutex.handleCount == 0 && !mutex.name().empty()) table.named.erase(mutex.name());
        }
    }
    // Not a mutex: a registry transaction, or nothing at all.
    if (!closing && !platform::registry::closeTransaction(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD GetTickCount(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Wraps after 49.7 days, as the original's does.
    const uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}
