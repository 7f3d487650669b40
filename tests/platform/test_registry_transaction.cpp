// Registry transactions: what is written through a key opened in one stays
// out of every other reader's sight (another process, or an ordinary key in
// this one) until the commit, which shows it all; a rollback or a close
// without commit leaves nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "platform/registry.h"
#include "platform/transaction.h"
#include "registry_child.h"
#include "registry_scratch.h"

namespace {

using platform::UniqueRegKey;
using platform::UniqueTransaction;

const char kKey[] = "Software\\Staged\\Slot";

LSTATUS setText(HKEY key, const char *name, const std::string &text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.data()),
                          static_cast<DWORD>(text.size()));
}

// The value as a reader holding `key` meets it; "(missing)" when absent.
std::string textThrough(HKEY key, const char *name) {
    char data[64] = {};
    DWORD size = sizeof data - 1;
    return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(data), &size) == ERROR_SUCCESS
               ? std::string(data, size)
               : "(missing)";
}

// What an ordinary key of this process, and another process, read.
std::string textHere(const char *name) {
    UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return "(missing)";
    return textThrough(key.get(), name);
}

std::string textElsewhere(const char *name) {
    vantry_test::Finished reader = vantry_test::waitFor(vantry_test::spawnWriter({"read", kKey, name}));
    if (WIFEXITED(reader.status) && WEXITSTATUS(reader.status) == 3) return "(missing)";
    return reader.out;
}

struct Staged {
    UniqueTransaction transaction{CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr)};
    UniqueRegKey key;
};

// A transaction that creates the key and sets two values through it.
void stageTwoValues(Staged &staged) {
    ASSERT_TRUE(staged.transaction);
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyTransactedA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      staged.key.put(), &disposition, staged.transaction.get(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(setText(staged.key.get(), "Driver", "first"), ERROR_SUCCESS);
    ASSERT_EQ(setText(staged.key.get(), "Driver", "second"), ERROR_SUCCESS);
    ASSERT_EQ(setText(staged.key.get(), "Color", "yes"), ERROR_SUCCESS);
}

TEST(RegistryTransactionTest, WritesAreSeenByOthersOnlyOnceCommitted) {
    vantry_test::ScratchRegistry store;
    Staged staged;
    stageTwoValues(staged);

    // The transaction's own key sees its writes, the latest one winning.
    EXPECT_EQ(textThrough(staged.key.get(), "driver"), "second");
    for (const char *name : {"Driver", "Color"}) {
        EXPECT_EQ(textHere(name), "(missing)") << name;
        EXPECT_EQ(textElsewhere(name), "(missing)") << name;
    }
    // Opened again in the same transaction, the key exists.
    UniqueRegKey again;
    EXPECT_EQ(RegOpenKeyTransactedA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, again.put(), staged.transaction.get(),
                                    nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(textThrough(again.get(), "Color"), "yes");

    ASSERT_TRUE(CommitTransaction(staged.transaction.get()));
    EXPECT_EQ(textHere("Driver"), "second");
    EXPECT_EQ(textElsewhere("Driver"), "second");
    EXPECT_EQ(textElsewhere("Color"), "yes");
    // The transaction is over; its key takes no more writes.
    EXPECT_EQ(setText(staged.key.get(), "Driver", "late"), ERROR_TRANSACTION_NOT_ACTIVE);
    EXPECT_EQ(textHere("Driver"), "second");
}

TEST(RegistryTransactionTest, RollbackOrCloseWithoutCommitLeavesNothing) {
    vantry_test::ScratchRegistry store;
    struct Case {
        const char *what;
        void (*end)(Staged &);
    };
    const Case cases[] = {
        {"rolled back", [](Staged &s) { EXPECT_TRUE(RollbackTransaction(s.transaction.get())); }},
        {"closed", [](Staged &s) { s.transaction.reset(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Staged staged;
        stageTwoValues(staged);
        c.end(staged);
        EXPECT_EQ(textHere("Driver"), "(missing)");
        EXPECT_EQ(textElsewhere("Color"), "(missing)");
        UniqueRegKey key;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, key.put()), ERROR_FILE_NOT_FOUND);
    }
}

TEST(RegistryTransactionTest, AnExistingKeyReadsItsStoredValuesUntilOverwritten) {
    vantry_test::ScratchRegistry store;
    UniqueRegKey plain;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, plain.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setText(plain.get(), "Driver", "stored"), ERROR_SUCCESS);

    Staged staged;
    ASSERT_EQ(RegOpenKeyTransactedA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, staged.key.put(),
                                    staged.transaction.get(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(textThrough(staged.key.get(), "Driver"), "stored");
    ASSERT_EQ(setText(staged.key.get(), "Driver", "staged"), ERROR_SUCCESS);
    EXPECT_EQ(textThrough(staged.key.get(), "Driver"), "staged");
    EXPECT_EQ(textThrough(plain.get(), "Driver"), "stored");
    // Calls that would change the store at once are refused on such a key.
    EXPECT_EQ(RegDeleteValueA(staged.key.get(), "Driver"), ERROR_NOT_SUPPORTED);
    ASSERT_TRUE(CommitTransaction(staged.transaction.get()));
    EXPECT_EQ(textThrough(plain.get(), "Driver"), "staged");
}

}  // namespace
