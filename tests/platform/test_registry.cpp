// The registry: values read back exactly as written, names without regard
// to case, paths created whole, the error codes callers branch on, the
// classes view, where the store lives, and that it survives and serves
// several processes and threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "registry_child.h"
#include "registry_scratch.h"

namespace {

using platform::UniqueRegKey;
using vantry_test::EnvOverride;
using vantry_test::ScratchRegistry;
using vantry_test::Child;
using vantry_test::Finished;
using vantry_test::spawnWriter;
using vantry_test::waitFor;
using vantry_test::exitedCleanly;

using Bytes = std::vector<uint8_t>;

// Copies the characters as raw bytes, with a trailing zero if asked: "hello" with the terminator
// is 6 bytes.
Bytes bytesOf(const std::string &s, bool withTerminator) {
    Bytes b(s.begin(), s.end());
    if (withTerminator) b.push_back(0);
    return b;
}

// The DWORD's bytes in the machine's own order, as the registry hands a REG_DWORD back.
Bytes bytesOf(DWORD v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

class RegistryTest : public ::testing::Test {
protected:
    // Failure is reported with EXPECT, not ASSERT, so the test goes on with an empty key;
    // disposition tells whether the key was new or already there.
    static UniqueRegKey create(HKEY root, const char *path, DWORD *disposition = nullptr) {
        UniqueRegKey key;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, key.put(), disposition),
                  ERROR_SUCCESS)
            << path;
        return key;
    }

    // Opens for reading only and returns the status, so tests can check error codes; on failure
    // key is expected to stay empty.
    static LSTATUS open(HKEY root, const char *path, UniqueRegKey &key) {
        return RegOpenKeyExA(root, path, 0, KEY_READ, key.put());
    }

    static LSTATUS set(HKEY key, const char *name, DWORD type, const Bytes &data) {
        // The byte count goes in as a DWORD; an empty vector writes zero bytes.
        return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }

    static LSTATUS setText(HKEY key, const char *name, const std::string &text) {
        return set(key, name, REG_SZ, bytesOf(text, true));
    }

    // The value's bytes, or the error; sized with a first call as callers do.
    static LSTATUS query(HKEY key, const char *name, Bytes &data, DWORD *type = nullptr) {
        // The first call passes no buffer and only learns the size and type; an error here, such
        // as a missing value, is returned as is.
        DWORD size = 0;
        if (LSTATUS s = RegQueryValueExA(key, name, nullptr, type, nullptr, &size); s != ERROR_SUCCESS)
            return s;
        // Filled with a fixed byte so the second call must overwrite every byte for the comparison
        // to pass.
        data.assign(size, 0xCC);
        return RegQueryValueExA(key, name, nullptr, type, data.data(), &size);
    }

    static std::string text(HKEY key, const char *name) {
        Bytes data;
        if (query(key, name, data) != ERROR_SUCCESS) return "<missing>";
        // c_str() cuts at the first zero, which drops the REG_SZ terminator: "first\0" becomes
        // "first".
        return std::string(data.begin(), data.end()).c_str();
    }

    static std::vector<std::string> subkeys(HKEY key) {
        std::vector<std::string> names;
        // Walks indices from 0 until ERROR_NO_MORE_ITEMS; any other error is both reported and
        // ends the walk, so it cannot loop forever.
        for (DWORD i = 0;; ++i) {
            char name[256];
            // Reset on every pass because the call overwrites cch with the length it wrote.
            DWORD cch = sizeof name;
            LSTATUS s = RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (s == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(s, ERROR_SUCCESS);
            if (s != ERROR_SUCCESS) break;
            // The returned count leaves out the terminator.
            EXPECT_EQ(cch, std::strlen(name));
            names.emplace_back(name);
        }
        return names;
    }

    // Same walk as subkeys, over value names.
    static std::vector<std::string> valueNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD cch = sizeof name;
            LSTATUS s = RegEnumValueA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (s == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(s, ERROR_SUCCESS);
            if (s != ERROR_SUCCESS) break;
            names.emplace_back(name);
        }
        return names;
    }

    // Held for each test's lifetime; later tests derive neighbouring file names from its path().
    ScratchRegistry store_;
};

// ---------------------------------------------------------------- values

TEST_F(RegistryTest, ValuesReadBackExactlyAsWritten) {
    struct Case {
        const char *label;
        const char *name;
        DWORD type;
        Bytes data;
    };
    const Case cases[] = {
        {"text with terminator", "WithZero", REG_SZ, bytesOf("hello", true)},
        {"text without terminator", "NoZero", REG_SZ, bytesOf("hello", false)},
        {"dword", "Number", REG_DWORD, bytesOf(DWORD{0xDEADBEEF})},
        {"binary with zeros", "Blob", REG_BINARY, Bytes{0, 1, 0, 255, 0}},
        {"empty binary", "Empty", REG_BINARY, Bytes{}},
        {"default value by null name", nullptr, REG_SZ, bytesOf("default", true)},
        {"expandable text", "Expand", REG_EXPAND_SZ, bytesOf("%HOME%/x", true)},
    };
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Vantry\\Values");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(set(key.get(), c.name, c.type, c.data), ERROR_SUCCESS);
        // size starts at a value no case uses, so the check proves the query overwrote it.
        DWORD type = 0, size = 12345;
        ASSERT_EQ(RegQueryValueExA(key.get(), c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());
        Bytes back;
        ASSERT_EQ(query(key.get(), c.name, back), ERROR_SUCCESS);
        EXPECT_EQ(back, c.data);
    }
    // "" and null both name the default value.
    EXPECT_EQ(text(key.get(), ""), "default");
    // Overwriting replaces type and data.
    ASSERT_EQ(set(key.get(), "Number", REG_SZ, bytesOf("seven", true)), ERROR_SUCCESS);
    DWORD type = 0;
    Bytes back;
    ASSERT_EQ(query(key.get(), "Number", back, &type), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD{REG_SZ});
    EXPECT_EQ(back, bytesOf("seven", true));
}

TEST_F(RegistryTest, ShortBufferGetsMoreDataAndTheSizeNeeded) {
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Vantry");
    const Bytes data = bytesOf("0123456789", false);
    ASSERT_EQ(set(key.get(), "Long", REG_BINARY, data), ERROR_SUCCESS);
    // A 10-byte value against a 4-byte buffer.
    Bytes buffer(4, 0xAA);
    DWORD size = static_cast<DWORD>(buffer.size()), type = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "Long", nullptr, &type, buffer.data(), &size), ERROR_MORE_DATA);
    // The call reports the full 10 bytes needed, so a caller can resize and retry, as query does.
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(type, DWORD{REG_BINARY});
    EXPECT_EQ(buffer, Bytes(4, 0xAA)) << "nothing is written on ERROR_MORE_DATA";
}

TEST_F(RegistryTest, MissingThingsAreFileNotFound) {
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Vantry");
    UniqueRegKey missing;
    EXPECT_EQ(open(HKEY_CURRENT_USER, "Software\\Vantry\\Nope", missing), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing);
    // A missing key in the middle of the path gives the same error as a missing last key.
    EXPECT_EQ(open(HKEY_CURRENT_USER, "Software\\Nope\\Vantry", missing), ERROR_FILE_NOT_FOUND);
    Bytes data;
    EXPECT_EQ(query(key.get(), "Nope", data), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(query(key.get(), nullptr, data), ERROR_FILE_NOT_FOUND) << "no default value yet";
    EXPECT_EQ(RegDeleteValueA(key.get(), "Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(key.get(), "Nope"), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- names and paths

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    UniqueRegKey made = create(HKEY_CURRENT_USER, "Software\\MixedCase\\SubKey");
    DWORD disposition = 0;
    // The same path in different case opens the key made above rather than making a second one.
    UniqueRegKey again = create(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase\\SUBKEY", &disposition);
    EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});

    ASSERT_EQ(setText(made.get(), "ValueName", "first"), ERROR_SUCCESS);
    EXPECT_EQ(text(again.get(), "VALUENAME"), "first");
    ASSERT_EQ(setText(again.get(), "valuename", "second"), ERROR_SUCCESS);
    EXPECT_EQ(text(made.get(), "ValueName"), "second");
    // The write through "valuename" replaced the data but kept the name as first written.
    EXPECT_THAT(valueNames(made.get()), ::testing::ElementsAre("ValueName"));

    UniqueRegKey software;
    ASSERT_EQ(open(HKEY_CURRENT_USER, "software", software), ERROR_SUCCESS);
    // Expects MixedCase to be the only key under Software, so the store must hold nothing else at
    // the start of the test.
    EXPECT_THAT(subkeys(software.get()), ::testing::ElementsAre("MixedCase"));
}

TEST_F(RegistryTest, CreateMakesEveryMissingKeyOfThePath) {
    DWORD disposition = 0;
    UniqueRegKey leaf = create(HKEY_CURRENT_USER, "Software\\A\\B\\C", &disposition);
    EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
    for (const char *path : {"Software\\A", "Software\\A\\B", "Software\\A\\B\\C"}) {
        UniqueRegKey key;
        EXPECT_EQ(open(HKEY_CURRENT_USER, path, key), ERROR_SUCCESS) << path;
    }
    // A path that only adds its last key is new too.
    create(HKEY_CURRENT_USER, "Software\\A\\B\\D", &disposition);
    EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});

    // Stray separators name the same key.
    ASSERT_EQ(setText(leaf.get(), "Here", "yes"), ERROR_SUCCESS);
    // Leading, doubled and trailing backslashes are ignored when the path is split.
    UniqueRegKey same = create(HKEY_CURRENT_USER, "\\Software\\\\A\\B\\C\\", &disposition);
    EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});
    EXPECT_EQ(text(same.get(), "Here"), "yes");

    // Relative to an open key.
    UniqueRegKey a;
    ASSERT_EQ(open(HKEY_CURRENT_USER, "Software\\A", a), ERROR_SUCCESS);
    UniqueRegKey c;
    ASSERT_EQ(open(a.get(), "B\\C", c), ERROR_SUCCESS);
    EXPECT_EQ(text(c.get(), "Here"), "yes");
}

TEST_F(RegistryTest, EmptySubkeyOpensTheKeyItselfThroughANewHandle) {
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Vantry");
    // Both a null and an empty subkey name mean the key itself.
    for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
        UniqueRegKey created, opened;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExA(key.get(), empty, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  created.put(), &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});
        ASSERT_EQ(open(key.get(), empty, opened), ERROR_SUCCESS);
        // Each call returns a separate handle, which is closed at the end of the pass while key
        // stays open.
        EXPECT_NE(created.get(), key.get());
        EXPECT_NE(opened.get(), key.get());
        ASSERT_EQ(setText(created.get(), "Through", "new handle"), ERROR_SUCCESS);
        EXPECT_EQ(text(opened.get(), "Through"), "new handle");
    }
    // The original handle outlives the copies closed above.
    EXPECT_EQ(text(key.get(), "Through"), "new handle");
}

TEST_F(RegistryTest, HandleErrors) {
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Vantry");
    // A non-null value that did not come from an open or create call.
    HKEY bogus = reinterpret_cast<HKEY>(uintptr_t{0x1234});
    Bytes data;
    EXPECT_EQ(query(bogus, "x", data), ERROR_INVALID_HANDLE);
    EXPECT_EQ(setText(bogus, "x", "y"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);

    HKEY raw = key.get();
    key.reset();
    // A handle stays invalid after it is closed, so closing it a second time fails instead of
    // touching another key.
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE) << "closed once already";

    // Predefined roots are never freed.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
        // Closing a predefined root succeeds but leaves it usable, as the create right after
        // shows.
        EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
        UniqueRegKey sub = create(root, "Software\\StillUsable");
        EXPECT_TRUE(sub);
    }
}

// ---------------------------------------------------------------- enumeration

TEST_F(RegistryTest, EnumerationIsOrderedByNameAndEnds) {
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Enum");
    // Created and written out of order and in mixed case, so the listings below show the sort
    // ignores case.
    for (const char *name : {"b", "A", "c"}) create(key.get(), name);
    for (const char *name : {"z", "Y", "x"}) ASSERT_EQ(setText(key.get(), name, name), ERROR_SUCCESS);

    EXPECT_THAT(subkeys(key.get()), ::testing::ElementsAre("A", "b", "c"));
    EXPECT_THAT(valueNames(key.get()), ::testing::ElementsAre("x", "Y", "z"));

    char name[8];
    DWORD cch = sizeof name;
    // Index 3 is one past the last of the three entries.
    EXPECT_EQ(RegEnumKeyExA(key.get(), 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    cch = sizeof name;
    EXPECT_EQ(RegEnumValueA(key.get(), 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // Value data comes along, and sizes alone without a buffer.
    DWORD type = 0, size = 0;
    cch = sizeof name;
    // Index 1 in name order is "Y"; its data is "Y" plus a terminator, 2 bytes, reported without a
    // data buffer.
    ASSERT_EQ(RegEnumValueA(key.get(), 1, name, &cch, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Y");
    EXPECT_EQ(cch, 1u);
    EXPECT_EQ(type, DWORD{REG_SZ});
    EXPECT_EQ(size, 2u);
    char data[1];
    size = sizeof data;
    cch = sizeof name;
    // A 1-byte buffer for 2 bytes of data fails with ERROR_MORE_DATA and reports the 2 bytes
    // needed.
    EXPECT_EQ(RegEnumValueA(key.get(), 1, name, &cch, nullptr, &type, reinterpret_cast<BYTE *>(data), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 2u);
}

TEST_F(RegistryTest, EnumerationNameBufferCountsCharactersWithoutTheTerminator) {
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Enum");
    // A subkey and a value share the name so one loop can test both enumerators.
    create(key.get(), "Seven77");
    ASSERT_EQ(setText(key.get(), "Seven77", "v"), ERROR_SUCCESS);
    using Enum = LSTATUS (*)(HKEY, DWORD, LPSTR, LPDWORD);
    // Lambdas without captures convert to plain function pointers, so both calls fit the Enum
    // type.
    const std::pair<const char *, Enum> enumerators[] = {
        {"keys", [](HKEY k, DWORD i, LPSTR n, LPDWORD c) { return RegEnumKeyExA(k, i, n, c, nullptr, nullptr, nullptr, nullptr); }},
        {"values", [](HKEY k, DWORD i, LPSTR n, LPDWORD c) { return RegEnumValueA(k, i, n, c, nullptr, nullptr, nullptr, nullptr); }},
    };
    for (auto [label, enumerate] : enumerators) {
        SCOPED_TRACE(label);
        char name[16];
        // "Seven77" is 7 characters; 7 leaves no room for the terminator and fails, 8 succeeds and
        // reports 7.
        DWORD cch = 7;  // the name, but no room for its terminator
        EXPECT_EQ(enumerate(key.get(), 0, name, &cch), ERROR_MORE_DATA);
        cch = 8;
        ASSERT_EQ(enumerate(key.get(), 0, name, &cch), ERROR_SUCCESS);
        EXPECT_STREQ(name, "Seven77");
        EXPECT_EQ(cch, 7u);
    }
}

// ---------------------------------------------------------------- deletion

TEST_F(RegistryTest, DeletingValuesAndKeys) {
    UniqueRegKey parent = create(HKEY_CURRENT_USER, "Software\\Del");
    UniqueRegKey child = create(parent.get(), "Child");
    ASSERT_EQ(setText(parent.get(), "Keep", "k"), ERROR_SUCCESS);
    ASSERT_EQ(setText(parent.get(), "Drop", "d"), ERROR_SUCCESS);
    ASSERT_EQ(setText(child.get(), "Inner", "i"), ERROR_SUCCESS);

    // Value names match without regard to case here too.
    ASSERT_EQ(RegDeleteValueA(parent.get(), "DROP"), ERROR_SUCCESS);
    EXPECT_THAT(valueNames(parent.get()), ::testing::ElementsAre("Keep"));

    // A key with subkeys stays, whole.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(text(parent.get(), "Keep"), "k");
    EXPECT_EQ(text(child.get(), "Inner"), "i");

    // The subkey name matches without regard to case as well.
    ASSERT_EQ(RegDeleteKeyA(parent.get(), "child"), ERROR_SUCCESS);
    UniqueRegKey gone;
    EXPECT_EQ(open(parent.get(), "Child", gone), ERROR_FILE_NOT_FOUND);

    // A handle to a deleted key says so, and a key made again under the same
    // name starts empty.
    Bytes data;
    // The old child handle now fails with ERROR_KEY_DELETED for reads, writes and creating
    // subkeys.
    EXPECT_EQ(query(child.get(), "Inner", data), ERROR_KEY_DELETED);
    EXPECT_EQ(setText(child.get(), "Inner", "x"), ERROR_KEY_DELETED);
    UniqueRegKey sub;
    EXPECT_EQ(RegCreateKeyExA(child.get(), "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(), nullptr),
              ERROR_KEY_DELETED);
    // The key made again under the same name starts with no values.
    UniqueRegKey again = create(parent.get(), "Child");
    EXPECT_THAT(valueNames(again.get()), ::testing::IsEmpty());

    // An empty subkey names the root itself, which cannot be deleted; a null one is a parameter
    // error.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED) << "roots stay";
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- classes view

TEST_F(RegistryTest, ClassesRootShowsUserClassesOverMachineClasses) {
    UniqueRegKey machine = create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Vantry.Thing");
    ASSERT_EQ(setText(machine.get(), nullptr, "machine"), ERROR_SUCCESS);
    UniqueRegKey machineOnly = create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Vantry.MachineOnly");

    UniqueRegKey viewed;
    // The view matches class names without regard to case and, with no user class yet, shows the
    // machine's.
    ASSERT_EQ(open(HKEY_CLASSES_ROOT, "vantry.thing", viewed), ERROR_SUCCESS);
    EXPECT_EQ(text(viewed.get(), nullptr), "machine");

    UniqueRegKey user = create(HKEY_CURRENT_USER, "Software\\Classes\\Vantry.Thing");
    ASSERT_EQ(setText(user.get(), nullptr, "user"), ERROR_SUCCESS);
    // Once the user has the same class, the view shows the user's copy instead.
    ASSERT_EQ(open(HKEY_CLASSES_ROOT, "Vantry.Thing", viewed), ERROR_SUCCESS);
    EXPECT_EQ(text(viewed.get(), nullptr), "user");

    // A class the user lacks still comes from the machine.
    UniqueRegKey other;
    EXPECT_EQ(open(HKEY_CLASSES_ROOT, "Vantry.MachineOnly", other), ERROR_SUCCESS);
    EXPECT_EQ(open(HKEY_CLASSES_ROOT, "Vantry.Nowhere", other), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ClassesCreatedThroughTheViewGoToTheMachineUnlessTheUserHasThem) {
    DWORD disposition = 0;
    // Neither the user nor the machine has this class, so the new key is made under the machine's
    // classes and the user's stay untouched.
    UniqueRegKey made = create(HKEY_CLASSES_ROOT, "Vantry.New\\CLSID", &disposition);
    EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
    ASSERT_EQ(setText(made.get(), nullptr, "{x}"), ERROR_SUCCESS);
    UniqueRegKey check;
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, "Software\\Classes\\Vantry.New\\CLSID", check), ERROR_SUCCESS);
    EXPECT_EQ(text(check.get(), nullptr), "{x}");
    EXPECT_EQ(open(HKEY_CURRENT_USER, "Software\\Classes\\Vantry.New", check), ERROR_FILE_NOT_FOUND);

    create(HKEY_CURRENT_USER, "Software\\Classes\\Vantry.Mine");
    // The user already has this class, so the view opens the user's key and the value written
    // through it never reaches the machine.
    UniqueRegKey mine = create(HKEY_CLASSES_ROOT, "Vantry.Mine", &disposition);
    EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});
    ASSERT_EQ(setText(mine.get(), "Where", "user"), ERROR_SUCCESS);
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, "Software\\Classes\\Vantry.Mine", check), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, KeysOpenedThroughTheViewKeepLookingInBothPlaces) {
    // The user has CLSID with one class; the machine has another.
    create(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{User}");
    UniqueRegKey machineClass = create(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{Machine}\\InprocServer32");
    ASSERT_EQ(setText(machineClass.get(), nullptr, "/lib/machine.so"), ERROR_SUCCESS);

    UniqueRegKey clsid;
    ASSERT_EQ(open(HKEY_CLASSES_ROOT, "CLSID", clsid), ERROR_SUCCESS);
    UniqueRegKey server;
    // The machine's class is found through a CLSID handle opened through the view, even though the
    // user also has a CLSID key.
    ASSERT_EQ(open(clsid.get(), "{Machine}\\InprocServer32", server), ERROR_SUCCESS);
    EXPECT_EQ(text(server.get(), nullptr), "/lib/machine.so");
    // Subkeys of both sides are merged into one list in name order.
    EXPECT_THAT(subkeys(clsid.get()), ::testing::ElementsAre("{Machine}", "{User}"));
}

// ---------------------------------------------------------------- the store

TEST_F(RegistryTest, PlatformRegistryMovesTheStore) {
    UniqueRegKey inFirst = create(HKEY_CURRENT_USER, "Software\\Moved");
    ASSERT_EQ(setText(inFirst.get(), "Where", "first"), ERROR_SUCCESS);
    {
        ScratchRegistry second;
        UniqueRegKey key;
        // While second exists, calls go to its store, which does not have the key made in the
        // first.
        EXPECT_EQ(open(HKEY_CURRENT_USER, "Software\\Moved", key), ERROR_FILE_NOT_FOUND);
        // A handle from the other store must not reach a key here by its id.
        Bytes data;
        // The handle from the first store matches nothing in the second, and reports the key as
        // deleted.
        EXPECT_EQ(query(inFirst.get(), "Where", data), ERROR_KEY_DELETED);
        key = create(HKEY_CURRENT_USER, "Software\\Moved");
        ASSERT_EQ(setText(key.get(), "Where", "second"), ERROR_SUCCESS);
        EXPECT_TRUE(std::filesystem::exists(second.path()));
    }
    // Once second is gone, calls reach the first store again and the old handle reads its value.
    EXPECT_EQ(text(inFirst.get(), "Where"), "first");
}

TEST_F(RegistryTest, DefaultStoreFollowsTheConfigFolders) {
    // A folder next to the scratch store, so the test touches neither the real home nor the
    // configuration folders.
    const std::filesystem::path base = store_.path().string() + ".home";
    struct Case {
        const char *label;
        std::optional<std::string> xdg;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", (base / "xdg").string(), base / "xdg/vantry/registry.sqlite3"},
        {"HOME", std::nullopt, base / "home/.config/vantry/registry.sqlite3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        {
            // PLATFORM_REGISTRY is unset, so the store's place comes from the configuration
            // folders alone.
            EnvOverride noExplicitStore("PLATFORM_REGISTRY", std::nullopt);
            EnvOverride xdg("XDG_CONFIG_HOME", c.xdg);
            EnvOverride home("HOME", (base / "home").string());
            // The key and the overrides end with this inner scope, before the file is checked.
            UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Located");
            ASSERT_EQ(setText(key.get(), "Here", "yes"), ERROR_SUCCESS);
        }
        EXPECT_TRUE(std::filesystem::exists(c.expected));
    }
    std::filesystem::remove_all(base);
}

TEST_F(RegistryTest, UnusableStoreFailsWithIoError) {
    const std::filesystem::path folder = store_.path().string() + ".folder";
    const std::filesystem::path garbage = store_.path().string() + ".garbage";
    std::filesystem::create_directories(folder);
    // 8192 bytes of 'x', a file that exists but is not a database.
    std::ofstream(garbage) << std::string(8192, 'x');
    // A folder, a file that is not a database, and a path under /proc where no file can be
    // created.
    for (const std::filesystem::path &path : {folder, garbage, std::filesystem::path("/proc/vantry/registry.sqlite3")}) {
        SCOPED_TRACE(path.string());
        EnvOverride env("PLATFORM_REGISTRY", path.string());
        UniqueRegKey key;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key.put(), nullptr),
                  ERROR_REGISTRY_IO_FAILED);
        // On failure no handle comes back.
        EXPECT_FALSE(key);
        Bytes data;
        // Even a query on a root must open the store, so it fails the same way.
        EXPECT_EQ(query(HKEY_CURRENT_USER, "x", data), ERROR_REGISTRY_IO_FAILED);
    }
    std::filesystem::remove_all(folder);
    std::filesystem::remove(garbage);
}

// ---------------------------------------------------------------- other processes


TEST_F(RegistryTest, WritesSurviveTheWriterAndReachOtherProcesses) {
    {
        // The inner scope closes the key before the child process reads it.
        UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Durable");
        ASSERT_EQ(setText(key.get(), "Said", "hello from the parent"), ERROR_SUCCESS);
    }
    // A child given read, a key path and a value name prints the value's text, which arrives in
    // reader.out.
    Finished reader = waitFor(spawnWriter({"read", "Software\\Durable", "Said"}));
    ASSERT_TRUE(exitedCleanly(reader.status)) << reader.status;
    EXPECT_EQ(reader.out, "hello from the parent");

    // A writer killed right after its last call has lost none of them.
    constexpr int kCount = 20;
    Finished killed = waitFor(spawnWriter({"write", "Software\\Durable", "v", std::to_string(kCount), "--kill"}));
    // The child must have ended by SIGKILL, not by a clean exit.
    ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.status;
    UniqueRegKey key;
    ASSERT_EQ(open(HKEY_CURRENT_USER, "Software\\Durable", key), ERROR_SUCCESS);
    // Each value vI holds the DWORD I, so every one of the writes the child made before being
    // killed is checked.
    for (int i = 0; i < kCount; ++i) {
        Bytes data;
        ASSERT_EQ(query(key.get(), ("v" + std::to_string(i)).c_str(), data), ERROR_SUCCESS) << i;
        EXPECT_EQ(data, bytesOf(static_cast<DWORD>(i)));
    }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceBothSucceed) {
    // Both start on a store that does not exist yet, so they also race to
    // create it and the key.
    constexpr int kCount = 100;
    // Both children start before either is waited for, so their writes overlap.
    Child a = spawnWriter({"write", "Software\\Shared\\Key", "a", std::to_string(kCount)});
    Child b = spawnWriter({"write", "Software\\Shared\\Key", "b", std::to_string(kCount)});
    Finished doneA = waitFor(a), doneB = waitFor(b);
    ASSERT_TRUE(exitedCleanly(doneA.status)) << doneA.status;
    ASSERT_TRUE(exitedCleanly(doneB.status)) << doneB.status;

    UniqueRegKey key;
    ASSERT_EQ(open(HKEY_CURRENT_USER, "Software\\Shared\\Key", key), ERROR_SUCCESS);
    // 100 values from each child, 200 names in all, none lost or overwritten.
    EXPECT_EQ(valueNames(key.get()).size(), size_t{2 * kCount});
    for (const char *prefix : {"a", "b"})
        for (int i = 0; i < kCount; ++i) {
            Bytes data;
            ASSERT_EQ(query(key.get(), (prefix + std::to_string(i)).c_str(), data), ERROR_SUCCESS) << prefix << i;
            EXPECT_EQ(data, bytesOf(static_cast<DWORD>(i)));
        }
}

TEST_F(RegistryTest, ProcessesMeetingOnABrandNewStoreAllGetThrough) {
    // The race is narrow: only a store that does not exist yet shows it, and
    // only on a disk that takes its time, so many fresh stores on the disk,
    // each met by three processes at once.
    constexpr int kRounds = 60;
    std::vector<std::string> failures;
    // Each round uses a fresh scratch store, so every round repeats the race to create it.
    for (int round = 0; round < kRounds; ++round) {
        ScratchRegistry fresh;
        std::vector<Child> children;
        for (const char *prefix : {"a", "b", "c"})
            children.push_back(spawnWriter({"write", "Software\\Fresh", prefix, "1"}));
        for (Child child : children) {
            Finished done = waitFor(child);
            // Failures are collected with their round numbers rather than asserted, so all rounds
            // still run.
            if (!exitedCleanly(done.status)) failures.push_back("round " + std::to_string(round));
        }
    }
    EXPECT_THAT(failures, ::testing::IsEmpty());
}

TEST_F(RegistryTest, ThreadsWritingAtOnceAllSucceed) {
    constexpr int kThreads = 4, kCount = 25;
    std::vector<std::thread> threads;
    // One slot per thread, so no two threads write the same element.
    std::vector<LSTATUS> failures(kThreads, ERROR_SUCCESS);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            UniqueRegKey key;
            LSTATUS s = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Threads", 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, key.put(), nullptr);
            // A thread stops at its first failure and keeps that status.
            for (int i = 0; s == ERROR_SUCCESS && i < kCount; ++i) {
                // Names like t0_0 to t3_24 never collide across threads.
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                s = setText(key.get(), name.c_str(), name);
            }
            failures[t] = s;
        });
    for (std::thread &t : threads) t.join();
    EXPECT_THAT(failures, ::testing::Each(ERROR_SUCCESS));
    UniqueRegKey key;
    ASSERT_EQ(open(HKEY_CURRENT_USER, "Software\\Threads", key), ERROR_SUCCESS);
    // 4 threads times 25 values each is 100 names.
    EXPECT_EQ(valueNames(key.get()).size(), size_t{kThreads * kCount});
}

}  // namespace
