// Windows' registry transactions, found at run time: CreateTransaction and
// CommitTransaction in ktmw32.dll (Windows Vista and later only),
// RegCreateKeyTransactedA in advapi32.dll. A system without them, or one
// that answers ERROR_CALL_NOT_IMPLEMENTED (Wine), gets plain writes from the
// store instead.
#include "registry_transactions.h"

#include <string>

namespace settings::transactions {

namespace {

using CreateTransactionCall = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, LPGUID, DWORD, DWORD, DWORD, DWORD, LPWSTR);
using CommitTransactionCall = BOOL(WINAPI *)(HANDLE);
using RegCreateKeyTransactedCall = LSTATUS(WINAPI *)(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM,
                                                     const LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD, HANDLE, PVOID);

struct Calls {
    CreateTransactionCall create = nullptr;
    CommitTransactionCall commit = nullptr;
    RegCreateKeyTransactedCall createKey = nullptr;
};

template <typename Call>
Call Find(HMODULE module, const char *name) {
    if (!module) return nullptr;
    // GetProcAddress answers a generic function pointer; the entry's own
    // type is the one documented for it.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

Calls Load() {
    // By its full path in the system folder, never from the host's folder.
    char system[MAX_PATH];
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    HMODULE ktm = nullptr;
    if (length > 0 && length < MAX_PATH) ktm = LoadLibraryA((std::string(system) + "\\ktmw32.dll").c_str());
    // Kept loaded for the life of the process, as an import would be.
    Calls calls;
    calls.create = Find<CreateTransactionCall>(ktm, "CreateTransaction");
    calls.commit = Find<CommitTransactionCall>(ktm, "CommitTransaction");
    calls.createKey = Find<RegCreateKeyTransactedCall>(GetModuleHandleA("advapi32.dll"), "RegCreateKeyTransactedA");
    return calls;
}

const Calls &Loaded() {
    static const Calls calls = Load();
    return calls;
}

}  // namespace

LSTATUS CreateKey(HKEY root, const char *path, platform::UniqueTransaction &transaction, platform::UniqueRegKey &key) {
    const Calls &calls = Loaded();
    if (!calls.create || !calls.commit || !calls.createKey) return ERROR_CALL_NOT_IMPLEMENTED;
    transaction.reset(calls.create(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    if (!transaction) return static_cast<LSTATUS>(GetLastError());
    return calls.createKey(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(),
                           nullptr, transaction.get(), nullptr);
}

bool Commit(HANDLE transaction) {
    const Calls &calls = Loaded();
    return calls.commit && calls.commit(transaction) != FALSE;
}

}  // namespace settings::transactions
