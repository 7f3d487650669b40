// The registry calls: handles, the classes view, transactions, and one store
// connection per process. A single mutex covers the connection, the table of
// open handles and the staged writes of every transaction; each call holds it
// throughout and runs in one SQLite transaction.

#include "platform/registry.h"
#include "platform/transaction.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/registry_location.h"
#include "registry_transaction.h"
#include "registry_sqlite.h"
#include "registry_store.h"
#include "registry_tree.h"

namespace {

using namespace platform::registry;

// An open key, or one of the predefined roots as a call starts from it.
// Keys reached through HKEY_CLASSES_ROOT remember their path below the
// classes keys, so that their subkeys are looked up through the view again
// (a user's class may sit beside machine-wide ones under the same key).
// Id 0 is the top of the classes view, found afresh on every call.
struct PendingTransaction;

struct KeyRef {
    std::string store;  // the store the id belongs to; empty for the roots
    KeyId id = 0;
    bool classes = false;
    std::vector<std::string> classesPath;
    // A key opened in a transaction: `id` is its deepest ancestor that
    // existed when it was opened, `below` the names from there to the key.
    std::shared_ptr<PendingTransaction> transaction;
    std::vector<std::string> below;
};

// A write staged in a transaction: a key to create (`value` empty) or a value
// to set, on the key `below` names under `base`.
struct StagedWrite {
    KeyId base;
    std::vector<std::string> below;
    std::optional<Value> value;
};

// A transaction's staged writes, applied in order by its commit. Once
// committed, rolled back or closed it is no longer active.
struct PendingTransaction {
    bool active = true;
    std::string store;  // the store its keys belong to
    std::vector<StagedWrite> writes;
};

bool sameNames(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string &x, const std::string &y) { return fold(x) == fold(y); });
}

// Whether the transaction creates the key `below` names under `base`.
bool stagesKey(const PendingTransaction &transaction, KeyId base, const std::vector<std::string> &below) {
    for (const StagedWrite &write : transaction.writes) {
        if (write.base != base || write.below.size() < below.size()) continue;
        if (sameNames(below, {write.below.begin(), write.below.begin() + static_cast<long>(below.size())}))
            return true;
    }
    return false;
}

// The latest value the transaction stages for a key, when it stages one.
const Value *stagedValue(const PendingTransaction &transaction, const KeyRef &ref, std::string_view name) {
    const std::string folded = fold(name);
    for (auto it = transaction.writes.rbegin(); it != transaction.writes.rend(); ++it) {
        if (it->value && it->base == ref.id && sameNames(it->below, ref.below) && fold(it->value->name) == folded)
            return &*it->value;
    }
    return nullptr;
}

const std::vector<std::string> kClassesPath = {"Software", "Classes"};

std::vector<std::string> concat(const std::vector<std::string> &a,
                                const std::vector<std::string> &b) {
    std::vector<std::string> out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The classes view: the user's classes win over the machine's.
std::optional<KeyId> findClass(Tree &tree, const std::vector<std::string> &path) {
    if (auto user = tree.find(kCurrentUserRoot, concat(kClassesPath, path))) return user;
    return tree.find(kLocalMachineRoot, concat(kClassesPath, path));
}

// A class key that exists in neither place is made machine-wide.
KeyId createClass(Tree &tree, const std::vector<std::string> &path, bool &created) {
    created = false;
    if (auto found = findClass(tree, path)) return *found;
    return tree.create(kLocalMachineRoot, concat(kClassesPath, path), created);
}

std::optional<KeyId> keyToRead(Tree &tree, const KeyRef &ref) {
    if (ref.id != 0) return ref.id;
    return findClass(tree, {});
}

KeyId keyToWrite(Tree &tree, const KeyRef &ref) {
    if (ref.id != 0) return ref.id;
    bool created;
    return createClass(tree, {}, created);
}

class Registry {
public:
    // Runs one call against the current store, all-or-nothing: the
    // transaction commits only when `work` succeeds. A store that another
    // process holds is waited for; SQLite gives up at once in a few cases
    // (such as two processes making a new store together), so the whole
    // call is tried again until the same deadline.
    //
    // A key opened in a transaction is refused unless `transacted` says the
    // call knows such keys.
    template <typename F>
    LSTATUS run(HKEY key, Transaction::Mode mode, F &&work, bool transacted = false) {
        std::lock_guard lock(mutex_);
        return retrying(mode, [&] { return attempt(key, mode, work, transacted); });
    }

    HANDLE createTransaction() {
        auto transaction = std::make_shared<PendingTransaction>();
        std::lock_guard lock(mutex_);
        HANDLE handle = transaction.get();
        transactions_.emplace(handle, std::move(transaction));
        return handle;
    }

    // The open transaction behind a handle, or null.
    std::shared_ptr<PendingTransaction> transaction(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = transactions_.find(handle);
        return it == transactions_.end() ? nullptr : it->second;
    }

    // Applies a transaction's staged writes in one SQLite transaction; the
    // transaction is over whether that succeeds or not.
    LSTATUS commit(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = transactions_.find(handle);
        if (it == transactions_.end()) return ERROR_INVALID_HANDLE;
        PendingTransaction &pending = *it->second;
        if (!pending.active) return ERROR_TRANSACTION_NOT_ACTIVE;
        const LSTATUS status = retrying(Transaction::Mode::Write, [&]() -> LSTATUS {
            Database &db = store();
            if (!pending.store.empty() && pending.store != path_) return ERROR_KEY_DELETED;
            Transaction transaction(db, Transaction::Mode::Write);
            Tree tree(db);
            for (const StagedWrite &write : pending.writes) {
                if (!tree.exists(write.base)) return ERROR_KEY_DELETED;
                bool created;
                const KeyId key = write.below.empty() ? write.base : tree.create(write.base, write.below, created);
                if (write.value)
                    tree.setValue(key, write.value->name, write.value->type, write.value->data.data(),
                                  write.value->data.size());
            }
            transaction.commit();
            return ERROR_SUCCESS;
        });
        end(pending);
        return status;
    }

    // Rolls back a transaction; `close` also forgets its handle. Rolling
    // back one that is already over fails; closing it does not.
    LSTATUS rollback(HANDLE handle, bool close) {
        std::lock_guard lock(mutex_);
        auto it = transactions_.find(handle);
        if (it == transactions_.end()) return ERROR_INVALID_HANDLE;
        const bool wasActive = it->second->active;
        end(*it->second);
        if (close) transactions_.erase(it);
        return wasActive || close ? ERROR_SUCCESS : ERROR_TRANSACTION_NOT_ACTIVE;
    }

    // Runs `work` on the staged writes of the transaction a key belongs to.
    template <typename F>
    LSTATUS staging(HKEY key, F &&work) {
        std::lock_guard lock(mutex_);
        KeyRef ref;
        if (LSTATUS status = lookup(key, ref); status != ERROR_SUCCESS) return status;
        if (!ref.transaction) return ERROR_INVALID_PARAMETER;
        if (!ref.transaction->active) return ERROR_TRANSACTION_NOT_ACTIVE;
        return work(*ref.transaction, std::as_const(ref));
    }

    // Whether a handle is a key opened in a transaction.
    bool transacted(HKEY key) {
        std::lock_guard lock(mutex_);
        KeyRef ref;
        return lookup(key, ref) == ERROR_SUCCESS && ref.transaction;
    }

    // The description of the last store problem this process met, or empty.
    std::string problem() {
        std::lock_guard lock(mutex_);
        return problem_;
    }

    // Publishes a handle to a key that a committed call opened or created.
    HKEY adopt(std::unique_ptr<KeyRef> ref) {
        std::lock_guard lock(mutex_);
        handles_.insert(ref.get());
        return reinterpret_cast<HKEY>(ref.release());
    }

    LSTATUS close(HKEY key) {
        if (isPredefined(key)) return ERROR_SUCCESS;
        std::unique_ptr<KeyRef> owned;
        {
            std::lock_guard lock(mutex_);
            auto it = handles_.find(reinterpret_cast<KeyRef *>(key));
            if (it == handles_.end()) return ERROR_INVALID_HANDLE;
            owned.reset(*it);
            handles_.erase(it);
        }
        return ERROR_SUCCESS;
    }

private:
    // Tries `once` until it no longer meets a busy store, or until the
    // deadline. Call with the mutex held.
    template <typename F>
    LSTATUS retrying(Transaction::Mode mode, F &&once) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        for (;;) {
            try {
                return once();
            } catch (const StoreError &error) {
                const int primary = error.code & 0xff;
                if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) &&
                    std::chrono::steady_clock::now() < giveUp) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                return failed(error, mode);
            } catch (const std::bad_alloc &) {
                return ERROR_OUTOFMEMORY;
            } catch (...) {
                return ERROR_REGISTRY_IO_FAILED;
            }
        }
    }

    template <typename F>
    LSTATUS attempt(HKEY key, Transaction::Mode mode, F &work, bool transacted) {
        KeyRef ref;
        if (LSTATUS status = lookup(key, ref); status != ERROR_SUCCESS) return status;
        if (ref.transaction) {
            if (!transacted) return ERROR_NOT_SUPPORTED;
            if (!ref.transaction->active) return ERROR_TRANSACTION_NOT_ACTIVE;
        }
        Database &db = store();
        Transaction transaction(db, mode);
        Tree tree(db);
        if (!ref.store.empty() && ref.store != path_) return ERROR_KEY_DELETED;
        if (ref.id != 0 && !tree.exists(ref.id)) return ERROR_KEY_DELETED;
        ref.store = path_;
        LSTATUS status = work(tree, std::as_const(ref));
        if (status == ERROR_SUCCESS) transaction.commit();
        return status;
    }

    // A store that opened but refuses a change is readable and not
    // writable: the change is denied, as for a key the caller may not
    // write. Anything else the store does wrong fails the call as a whole.
    LSTATUS failed(StoreError error, Transaction::Mode mode) {
        const int primary = error.code & 0xff;
        const bool denied =
            primary == SQLITE_READONLY ||
            (primary == SQLITE_CANTOPEN &&  // no room for the journal in the folder
             (error.systemError == EACCES || error.systemError == EPERM || error.systemError == EROFS));
        const bool writeRefused = db_ && mode == Transaction::Mode::Write && denied;
        if (writeRefused) error = StoreError{SQLITE_READONLY};
        problem_ = describeStoreProblem(path_, error);
        return writeRefused ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    }

    static bool isPredefined(HKEY key) {
        return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT;
    }

    LSTATUS lookup(HKEY key, KeyRef &ref) const {
        if (key == HKEY_CURRENT_USER) {
            ref = KeyRef{{}, kCurrentUserRoot, false, {}, nullptr, {}};
        } else if (key == HKEY_LOCAL_MACHINE) {
            ref = KeyRef{{}, kLocalMachineRoot, false, {}, nullptr, {}};
        } else if (key == HKEY_CLASSES_ROOT) {
            ref = KeyRef{{}, 0, true, {}, nullptr, {}};
        } else {
            auto it = handles_.find(reinterpret_cast<KeyRef *>(key));
            if (it == handles_.end()) return ERROR_INVALID_HANDLE;
            ref = **it;
        }
        return ERROR_SUCCESS;
    }

    // The connection for the store the environment names now; a change of
    // store closes the old one. Handles opened in the old store then report
    // their key as deleted rather than reach a stranger's key by its id.
    Database &store() {
        if (db_ && openedBy_ != getpid()) {
            // A forked child must neither use nor close its parent's
            // connection: closing would take the child for the store's last
            // user and tidy the log away under the parent.
            abandoned_.push_back(std::move(db_));
        }
        std::string wanted = storePath();
        if (!db_ || wanted != path_) {
            db_.reset();
            path_ = wanted;
            prepareFolder(path_);
            db_ = openStore(path_);
            openedBy_ = getpid();
            problem_.clear();
        }
        return *db_;
    }

    static void end(PendingTransaction &pending) {
        pending.active = false;
        pending.writes.clear();
    }

    std::mutex mutex_;
    std::string path_;
    std::unique_ptr<Database> db_;
    pid_t openedBy_ = 0;
    std::vector<std::unique_ptr<Database>> abandoned_;
    std::unordered_set<KeyRef *> handles_;
    std::map<HANDLE, std::shared_ptr<PendingTransaction>> transactions_;
    std::string problem_;
};

// Never destroyed: code that runs while the process exits (static
// destructors of loaded libraries) may still close keys, and every commit is
// already in the store file, so there is nothing to flush.
Registry &registry() {
    static Registry *instance = new Registry;
    return *instance;
}

LSTATUS openOrCreate(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, LPDWORD lpdwDisposition,
                     bool create) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    auto mode = create ? Transaction::Mode::Write : Transaction::Mode::Read;
    std::unique_ptr<KeyRef> result;
    bool created = false;
    LSTATUS status = registry().run(hKey, mode, [&](Tree &tree, const KeyRef &from) -> LSTATUS {
        const std::vector<std::string> parts = splitPath(lpSubKey);
        result = std::make_unique<KeyRef>(from);
        if (parts.empty()) {
            // The key itself, through a new handle.
        } else if (from.classes) {
            result->classesPath = concat(from.classesPath, parts);
            if (create) {
                result->id = createClass(tree, result->classesPath, created);
            } else {
                auto found = findClass(tree, result->classesPath);
                if (!found) return ERROR_FILE_NOT_FOUND;
                result->id = *found;
            }
        } else if (create) {
            result->id = tree.create(from.id, parts, created);
        } else {
            auto found = tree.find(from.id, parts);
            if (!found) return ERROR_FILE_NOT_FOUND;
            result->id = *found;
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    try {
        *phkResult = registry().adopt(std::move(result));
    } catch (const std::bad_alloc &) {
        return ERROR_OUTOFMEMORY;
    }
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// A key in a transaction: found or created as far as the store has it, and
// the rest staged for the commit to create.
LSTATUS openOrCreateTransacted(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, LPDWORD lpdwDisposition,
                               HANDLE hTransaction, bool create) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::shared_ptr<PendingTransaction> pending = registry().transaction(hTransaction);
    if (!pending) return ERROR_INVALID_HANDLE;
    auto result = std::make_unique<KeyRef>();
    bool created = false;
    LSTATUS status = registry().run(
        hKey, Transaction::Mode::Read,
        [&](Tree &tree, const KeyRef &from) -> LSTATUS {
            if (from.classes) return ERROR_NOT_SUPPORTED;
            if (from.transaction && from.transaction != pending) return ERROR_INVALID_PARAMETER;
            if (!pending->active) return ERROR_TRANSACTION_NOT_ACTIVE;
            KeyId base = from.id;
            std::vector<std::string> below = concat(from.below, splitPath(lpSubKey));
            while (!below.empty()) {
                auto next = tree.find(base, {below.front()});
                if (!next) break;
                base = *next;
                below.erase(below.begin());
            }
            const bool staged = below.empty() || stagesKey(*pending, base, below);
            if (!staged && !create) return ERROR_FILE_NOT_FOUND;
            created = !staged;
            if (!pending->store.empty() && pending->store != from.store) return ERROR_INVALID_PARAMETER;
            pending->store = from.store;
            *result = KeyRef{from.store, base, false, {}, pending, std::move(below)};
            return ERROR_SUCCESS;
        },
        true);
    if (status != ERROR_SUCCESS) return status;
    try {
        platform::UniqueRegKey key(registry().adopt(std::move(result)));
        if (created)
            status = registry().staging(key.get(), [](PendingTransaction &transaction, const KeyRef &ref) -> LSTATUS {
                transaction.writes.push_back(StagedWrite{ref.id, ref.below, std::nullopt});
                return ERROR_SUCCESS;
            });
        if (status == ERROR_SUCCESS) *phkResult = key.release();
    } catch (const std::bad_alloc &) {
        return ERROR_OUTOFMEMORY;
    }
    if (status != ERROR_SUCCESS) return status;
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Subkeys of a key; through the classes view, the user's and the machine's
// together, the user's spelling first.
std::vector<std::string> subkeyNames(Tree &tree, const KeyRef &ref) {
    if (!ref.classes) return tree.children(ref.id);
    std::map<std::string, std::string> merged;  // folded -> as stored
    for (KeyId root : {kCurrentUserRoot, kLocalMachineRoot}) {
        auto key = tree.find(root, concat(kClassesPath, ref.classesPath));
        if (!key) continue;
        for (std::string &name : tree.children(*key)) merged.emplace(fold(name), std::move(name));
    }
    std::vector<std::string> names;
    names.reserve(merged.size());
    for (auto &entry : merged) names.push_back(std::move(entry.second));
    return names;
}

// Copies a name out with its terminator; cch counts characters without it,
// as the callers expect. When the buffer is short, reports the length needed.
LSTATUS copyName(const std::string &name, LPSTR out, LPDWORD cch) {
    if (name.size() + 1 > *cch) {
        *cch = static_cast<DWORD>(name.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data out: sizes only without a buffer, nothing but the size
// needed when the buffer is short.
LSTATUS copyData(const Value &value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType) *lpType = value.type;
    const DWORD size = static_cast<DWORD>(value.data.size());
    if (lpData && size > *lpcbData) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, value.data.data(), size);
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    return openOrCreate(hKey, lpSubKey, phkResult, lpdwDisposition, true);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    return openOrCreate(hKey, lpSubKey, phkResult, nullptr, false);
}

LSTATUS RegCreateKeyTransactedA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, const LPSECURITY_ATTRIBUTES,
                                PHKEY phkResult, LPDWORD lpdwDisposition, HANDLE hTransaction, PVOID) {
    return openOrCreateTransacted(hKey, lpSubKey, phkResult, lpdwDisposition, hTransaction, true);
}

LSTATUS RegOpenKeyTransactedA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult, HANDLE hTransaction,
                              PVOID) {
    return openOrCreateTransacted(hKey, lpSubKey, phkResult, nullptr, hTransaction, false);
}

LSTATUS RegCloseKey(HKEY hKey) { return registry().close(hKey); }

HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES, GUID *, DWORD, DWORD, DWORD, DWORD, LPWSTR) {
    try {
        return registry().createTransaction();
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_OUTOFMEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL CommitTransaction(HANDLE TransactionHandle) {
    const LSTATUS status = registry().commit(TransactionHandle);
    if (status != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

BOOL RollbackTransaction(HANDLE TransactionHandle) {
    const LSTATUS status = registry().rollback(TransactionHandle, false);
    if (status != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

bool platform::registry::closeTransaction(HANDLE handle) {
    return ::registry().rollback(handle, true) == ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    const std::string_view name = lpValueName ? lpValueName : "";
    return registry().run(
        hKey, Transaction::Mode::Read,
        [&](Tree &tree, const KeyRef &ref) -> LSTATUS {
            if (ref.transaction) {
                if (const Value *staged = stagedValue(*ref.transaction, ref, name))
                    return copyData(*staged, lpType, lpData, lpcbData);
                auto key = tree.find(ref.id, ref.below);
                auto value = key ? tree.value(*key, name) : std::nullopt;
                if (!value) return ERROR_FILE_NOT_FOUND;
                return copyData(*value, lpType, lpData, lpcbData);
            }
            auto key = keyToRead(tree, ref);
            if (!key) return ERROR_FILE_NOT_FOUND;
            auto value = tree.value(*key, name);
            if (!value) return ERROR_FILE_NOT_FOUND;
            return copyData(*value, lpType, lpData, lpcbData);
        },
        true);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                       DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    const std::string_view name = lpValueName ? lpValueName : "";
    if (registry().transacted(hKey)) try {
        return registry().staging(hKey, [&](PendingTransaction &transaction, const KeyRef &ref) -> LSTATUS {
            const auto *bytes = static_cast<const uint8_t *>(lpData);
            transaction.writes.push_back(
                StagedWrite{ref.id, ref.below, Value{std::string(name), dwType, {bytes, bytes + cbData}}});
            return ERROR_SUCCESS;
        });
    } catch (const std::bad_alloc &) {
        return ERROR_OUTOFMEMORY;
    }
    return registry().run(hKey, Transaction::Mode::Write, [&](Tree &tree, const KeyRef &ref) -> LSTATUS {
        tree.setValue(keyToWrite(tree, ref), name, dwType, lpData, cbData);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    return registry().run(hKey, Transaction::Mode::Read, [&](Tree &tree, const KeyRef &ref) -> LSTATUS {
        const std::vector<std::string> names = subkeyNames(tree, ref);
        if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
        if (LSTATUS status = copyName(names[dwIndex], lpName, lpcchName); status != ERROR_SUCCESS)
            return status;
        // Keys have no class names or write times here.
        if (lpClass && lpcchClass && *lpcchClass) *lpClass = '\0';
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    return registry().run(hKey, Transaction::Mode::Read, [&](Tree &tree, const KeyRef &ref) -> LSTATUS {
        auto key = keyToRead(tree, ref);
        if (!key) return ERROR_NO_MORE_ITEMS;
        auto value = tree.valueAt(*key, dwIndex);
        if (!value) return ERROR_NO_MORE_ITEMS;
        if (LSTATUS status = copyName(value->name, lpValueName, lpcchValueName);
            status != ERROR_SUCCESS)
            return status;
        return copyData(*value, lpType, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    const std::string_view name = lpValueName ? lpValueName : "";
    return registry().run(hKey, Transaction::Mode::Write, [&](Tree &tree, const KeyRef &ref) -> LSTATUS {
        auto key = keyToRead(tree, ref);
        if (!key || !tree.removeValue(*key, name)) return ERROR_FILE_NOT_FOUND;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return registry().run(hKey, Transaction::Mode::Write, [&](Tree &tree, const KeyRef &ref) -> LSTATUS {
        const std::vector<std::string> parts = splitPath(lpSubKey);
        std::optional<KeyId> target;
        if (parts.empty())
            target = ref.id;  // the key itself; 0 (the classes top) is refused below
        else if (ref.classes)
            target = findClass(tree, concat(ref.classesPath, parts));
        else
            target = tree.find(ref.id, parts);
        if (!target) return ERROR_FILE_NOT_FOUND;
        if (*target == 0 || *target == kCurrentUserRoot || *target == kLocalMachineRoot)
            return ERROR_ACCESS_DENIED;
        if (tree.hasChildren(*target)) return ERROR_ACCESS_DENIED;
        tree.remove(*target);
        return ERROR_SUCCESS;
    });
}

DWORD PlatformDescribeRegistryProblem(LPSTR lpBuffer, DWORD cchBuffer) {
    std::string text;
    try {
        text = registry().problem();
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (lpBuffer && cchBuffer) {
        const size_t copied = std::min<size_t>(text.size(), cchBuffer - 1);
        std::memcpy(lpBuffer, text.data(), copied);
        lpBuffer[copied] = '\0';
    }
    return static_cast<DWORD>(text.size());
}
