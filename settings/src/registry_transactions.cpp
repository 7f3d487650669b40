// Our platform's registry transactions, which it always has.
#include "registry_transactions.h"

namespace settings::transactions {

LSTATUS CreateKey(HKEY root, const char *path, platform::UniqueTransaction &transaction, platform::UniqueRegKey &key) {
    transaction.reset(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    if (!transaction) return static_cast<LSTATUS>(GetLastError());
    return RegCreateKeyTransactedA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                   key.put(), nullptr, transaction.get(), nullptr);
}

bool Commit(HANDLE transaction) { return CommitTransaction(transaction) != FALSE; }

}  // namespace settings::transactions
