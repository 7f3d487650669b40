// Mutex handles, waits, the per-thread last error, sleeping and the tick
// count.

#include "platform/sync.h"

#include "registry_transaction.h"
#include "stable_array.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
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
// Its storage is never freed: when its last handle closes it waits in the
// table for a new life as another mutex. The state word carries the life
// (incarnation) beside the owner, and every change of owner is a
// compare-and-swap of the whole word, so a thread that found the mutex
// through a handle closed meanwhile can never take or free the mutex that
// the storage has become since. (The incarnation wraps after 2^24 lives of
// one storage; a thread would have to stall inside one call for all of
// them.)
//
// Taking a free mutex and giving it back are one compare-and-swap each; the
// inner lock and condition only come into play when a thread has to wait.
// A waiter counts itself under the inner lock before it tries again, and a
// releaser frees the owner before it looks at the count (both sequentially
// consistent), so either the waiter's try sees the mutex free or the
// releaser sees the waiter and wakes it: no wake-up is lost.
class Mutex {
public:
    // Thread identities count up from 1; a process would have to start a
    // trillion threads to need more than 40 bits.
    static constexpr unsigned kOwnerBits = 40;
    static constexpr uint64_t kOwnerMask = (uint64_t{1} << kOwnerBits) - 1;

    static uint64_t ownerOf(uint64_t word) { return word & kOwnerMask; }
    static uint64_t lifeOf(uint64_t word) { return word & ~kOwnerMask; }

    // The state word: the life in the high bits, the owner in the low (0: free).
    uint64_t word() const { return state_.load(std::memory_order_acquire); }

    // Starts a new life, free or owned by `initialOwner`. Called under the
    // table's lock, when no handle refers to this storage.
    void revive(std::string name, uint64_t initialOwner) {
        name_ = std::move(name);
        handleCount = 0;
        depth_.store(initialOwner ? 1 : 0, std::memory_order_relaxed);
        const uint64_t life = lifeOf(state_.load(std::memory_order_relaxed)) + (uint64_t{1} << kOwnerBits);
        state_.store(life | initialOwner, std::memory_order_release);
    }

    const std::string &name() const { return name_; }

    // True when the calling thread now holds it, without waiting: it held
    // it already (one level deeper) or it was free. `seen` is the word as
    // the handle's lookup read it.
    bool tryAcquire(uint64_t seen, uint64_t me) {
        if (ownerOf(seen) == me) {
            // Only the owner touches the depth.
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return true;
        }
        return ownerOf(seen) == 0 && claim(seen, me);
    }

    // True once the calling thread holds it in the life `life`; false when
    // the time ran out first.
    bool acquire(uint64_t life, uint64_t me, DWORD milliseconds) {
        std::unique_lock lock(m_);
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        const auto claimed = [&] { return claim(life, me); };
        bool acquired = true;
        if (milliseconds == INFINITE)
            freed_.wait(lock, claimed);
        else
            acquired = freed_.wait_for(lock, std::chrono::milliseconds(milliseconds), claimed);
        waiters_.fetch_sub(1, std::memory_order_relaxed);
        return acquired;
    }

    enum class Released { Yes, NotOwner, Gone };

    Released release(uint64_t seen, uint64_t me) {
        if (ownerOf(seen) != me) return Released::NotOwner;
        if (const ULONG depth = depth_.load(std::memory_order_relaxed); depth > 1) {
            depth_.store(depth - 1, std::memory_order_relaxed);
            return Released::Yes;
        }
        // Fails only when the storage began another life meanwhile.
        if (!state_.compare_exchange_strong(seen, lifeOf(seen), std::memory_order_seq_cst)) return Released::Gone;
        if (waiters_.load(std::memory_order_seq_cst) > 0) {
            // Taking the inner lock waits out a waiter between its count
            // and its sleep, so the notification reaches it. All are woken:
            // one may be a waiter left from an earlier life, which can
            // never take it.
            { std::lock_guard lock(m_); }
            freed_.notify_all();
        }
        return Released::Yes;
    }

    // Open handles to this life; guarded by the handle table's lock.
    size_t handleCount = 0;

private:
    // Takes the mutex when it is free in the life of `seen`.
    bool claim(uint64_t seen, uint64_t me) {
        uint64_t free = lifeOf(seen);
        if (!state_.compare_exchange_strong(free, free | me, std::memory_order_seq_cst)) return false;
        depth_.store(1, std::memory_order_relaxed);
        return true;
    }

    std::string name_;  // guarded by the table's lock
    std::mutex m_;
    std::condition_variable freed_;
    std::atomic<unsigned> waiters_{0};
    std::atomic<uint64_t> state_{0};
    std::atomic<ULONG> depth_{0};  // relaxed: only the owner uses it
};

// Every open handle, so that a stale or made-up handle value is refused
// rather than dereferenced; and the named mutexes, so that opening a name
// again reaches the same object.
//
// A handle's value is its slot's index + 1 in the low 32 bits and the
// slot's generation in the high 32. A slot's word holds its generation and
// the index of the mutex it opens, so one load tells whether a handle is
// open and what it refers to. Slots and mutexes live in arrays that never
// move or free an element, and a lookup takes no lock: it reads the slot,
// the mutex's state word, and the slot again. A mutex starts a new life only
// after its last handle closed, and closing changes the slot's word first,
// so when the slot still holds the same word after the mutex's state was
// read, that state belongs to the life the handle opened. Opening and
// closing take the lock.
//
// Generations are odd while a slot is open and even while it is free, and
// never 0, so a free slot, a slot never used, or a value with nothing in
// its high half is refused.
class HandleTable {
public:
    static constexpr uint32_t kNoMutex = 0xffffffffu;

    struct Found {
        Mutex *mutex;
        uint64_t word;  // the mutex's state word as read
    };

    // False when `handle` is not an open handle.
    bool find(HANDLE handle, Found &found) const {
        const auto value = reinterpret_cast<uintptr_t>(handle);
        const Slot *slot = slotOf(value);
        if (!slot) return false;
        const uint64_t word = slot->word.load(std::memory_order_acquire);
        if (!opens(word, value)) return false;
        Mutex *mutex = mutexes_.find(static_cast<uint32_t>(word));
        if (!mutex) return false;
        found = {mutex, mutex->word()};
        // The acquire load of the mutex's word keeps this one after it.
        return slot->word.load(std::memory_order_relaxed) == word;
    }

    // A mutex in a new life, and its index. Call with the lock held.
    uint32_t newMutex(std::string name, uint64_t initialOwner) {
        uint32_t index;
        if (!freeMutexes_.empty()) {
            index = freeMutexes_.back();
            freeMutexes_.pop_back();
        } else {
            freeMutexes_.reserve(mutexes_.size() + 1);  // so that freeing it never fails
            index = mutexes_.add();
        }
        mutexes_.find(index)->revive(std::move(name), initialOwner);
        return index;
    }

    Mutex &mutexAt(uint32_t index) { return *mutexes_.find(index); }

    // The storage of a mutex without handles goes back for another life.
    void retire(uint32_t index) { freeMutexes_.push_back(index); }

    // Opens a handle to the mutex at `index`. Call with the lock held.
    HANDLE open(uint32_t mutexIndex) {
        uint32_t index;
        if (!freeSlots_.empty()) {
            index = freeSlots_.back();
            freeSlots_.pop_back();
        } else {
            freeSlots_.reserve(slots_.size() + 1);  // so that closing never fails
            index = slots_.add();
        }
        Slot &slot = *slots_.find(index);
        // Free slots have even generations: the next is odd, and never 0.
        const uint32_t generation = static_cast<uint32_t>(slot.word.load(std::memory_order_relaxed) >> 32) + 1;
        slot.word.store((uint64_t{generation} << 32) | mutexIndex, std::memory_order_release);
        return reinterpret_cast<HANDLE>((uintptr_t{generation} << 32) | (uintptr_t{index} + 1));
    }

    // Closes an open handle and answers the index of its mutex, or kNoMutex
    // when it is not open. Call with the lock held.
    uint32_t close(HANDLE handle) {
        const auto value = reinterpret_cast<uintptr_t>(handle);
        Slot *slot = slotOf(value);
        if (!slot) return kNoMutex;
        const uint64_t word = slot->word.load(std::memory_order_relaxed);
        if (!opens(word, value)) return kNoMutex;
        const uint64_t closed = uint64_t{static_cast<uint32_t>((word >> 32) + 1)} << 32;
        // Release: a lookup that sees the mutex's next life sees this too.
        slot->word.store(closed | kNoMutex, std::memory_order_release);
        freeSlots_.push_back(static_cast<uint32_t>((value & 0xffffffffu) - 1));
        return static_cast<uint32_t>(word);
    }

    std::mutex lock;
    std::unordered_map<std::string, uint32_t> named;  // name to mutex index

private:
    struct Slot {
        // Generation in the high 32 bits, the mutex's index in the low.
        std::atomic<uint64_t> word{kNoMutex};
    };

    const Slot *slotOf(uintptr_t value) const {
        const uint64_t low = value & 0xffffffffu;
        return low == 0 ? nullptr : slots_.find(static_cast<uint32_t>(low - 1));
    }
    Slot *slotOf(uintptr_t value) {
        return const_cast<Slot *>(static_cast<const HandleTable *>(this)->slotOf(value));
    }
    // Whether a slot's word is that of the open handle `value`.
    static bool opens(uint64_t word, uintptr_t value) {
        const uint64_t generation = word >> 32;
        return (generation & 1) && generation == (uint64_t{value} >> 32) && static_cast<uint32_t>(word) != kNoMutex;
    }

    platform::detail::StableArray<Slot> slots_;
    platform::detail::StableArray<Mutex> mutexes_;
    std::vector<uint32_t> freeSlots_;
    std::vector<uint32_t> freeMutexes_;
};

// Never destroyed: handles may still be closed from other libraries' static
// destructors at exit.
HandleTable &handle_table() {
    static HandleTable &table = *new HandleTable;
    return table;
}

}  // namespace

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    HandleTable &table = handle_table();
    try {
        const std::string name = lpName ? lpName : "";
        std::lock_guard guard(table.lock);
        uint32_t index = HandleTable::kNoMutex;
        bool existed = false;
        if (!name.empty()) {
            if (auto it = table.named.find(name); it != table.named.end()) {
                // Opening an existing mutex never takes ownership of it.
                index = it->second;
                existed = true;
            }
        }
        // Ownership is set before the handle or the name exist, so that no
        // other thread can take the mutex in between.
        if (!existed) index = table.newMutex(name, bInitialOwner ? current_thread() : 0);
        HANDLE handle = nullptr;
        try {
            handle = table.open(index);
            if (!existed && !name.empty()) table.named.emplace(name, index);
        } catch (const std::bad_alloc &) {
            // Neither a new mutex nor its name outlives a failure.
            if (handle) table.close(handle);
            if (!existed) table.retire(index);
            throw;
        }
        ++table.mutexAt(index).handleCount;
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    HandleTable::Found found;
    if (!handle_table().find(hHandle, found)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const uint64_t me = current_thread();
    if (found.mutex->tryAcquire(found.word, me)) return WAIT_OBJECT_0;
    // The storage outlives any handle, so the wait needs no reference; it
    // waits for the life the handle opened.
    return found.mutex->acquire(Mutex::lifeOf(found.word), me, dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL ReleaseMutex(HANDLE hMutex) {
    HandleTable::Found found;
    if (!handle_table().find(hMutex, found)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (found.mutex->release(found.word, current_thread())) {
    case Mutex::Released::Yes: return TRUE;
    case Mutex::Released::NotOwner: SetLastError(ERROR_NOT_OWNER); return FALSE;
    case Mutex::Released::Gone: break;
    }
    // Its last handle was closed while this call ran.
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL CloseHandle(HANDLE hObject) {
    bool closed = false;
    {
        HandleTable &table = handle_table();
        std::lock_guard guard(table.lock);
        if (const uint32_t index = table.close(hObject); index != HandleTable::kNoMutex) {
            closed = true;
            // The name goes with the last handle; a later create makes a new mutex.
            Mutex &mutex = table.mutexAt(index);
            if (--mutex.handleCount == 0) {
                if (!mutex.name().empty()) table.named.erase(mutex.name());
                table.retire(index);
            }
        }
    }
    // Not a mutex: a registry transaction, or nothing at all.
    if (!closed && !platform::registry::closeTransaction(hObject)) {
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
