// Fuzzes the decoding of registry values: whatever type and bytes a value
// holds, of any length, and whatever a damaged or hand-edited store holds in
// its place (text, numbers, nothing, types beyond 32 bits), reading it back
// must give exactly what is stored, the sizes the callers rely on, and never
// write past the caller's buffer; and the component model's reading of a
// class's ProgID must cope with any value there.
//
// Input: byte 0 chooses how the value is stored (low 3 bits) and which value
// it is (next 2 bits); bytes 1-8 are the type; the rest is the data.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "registry value fault: %s\n", what);
    std::abort();
}

void require(bool held, const char *what) {
    if (!held) fault(what);
}

std::string storePath;
sqlite3 *raw = nullptr;  // a second connection that writes rows as they lie in the file
HKEY fuzzKey = nullptr;
HKEY classKey = nullptr;  // HKEY_CLASSES_ROOT\Fuzz.Prog\CLSID

const char *const kNames[] = {"Value", "", "Another", nullptr};

void removeStore() {
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) std::remove((storePath + suffix).c_str());
}

// A store in memory when the system has one: the fuzzer writes thousands of
// times a second and cares nothing for the disk.
void setUp() {
    const std::filesystem::path folder =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    storePath = (folder / ("vantry-fuzz-" + std::to_string(getpid()) + ".sqlite3")).string();
    removeStore();
    std::atexit(removeStore);
    setenv("PLATFORM_REGISTRY", storePath.c_str(), 1);
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &fuzzKey,
                        nullptr) != ERROR_SUCCESS ||
        RegCreateKeyExA(HKEY_CLASSES_ROOT, "Fuzz.Prog\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey,
                        nullptr) != ERROR_SUCCESS)
        fault("cannot make the fuzzer's keys");
    if (sqlite3_open(storePath.c_str(), &raw) != SQLITE_OK) fault("cannot open the store directly");
    sqlite3_busy_timeout(raw, 10000);
}

// Reads the value as callers do, at every buffer size that matters, and
// checks what comes back against `expected` (when known) or against itself.
void readBack(HKEY key, const char *name, DWORD expectedType, const std::vector<uint8_t> *expected) {
    DWORD type = 0xFFFFFFFF, size = 0;
    require(RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS, "sizing a stored value");
    if (expected) {
        require(type == expectedType, "type read back");
        require(size == expected->size(), "size read back");
    }
    // A guard on either side of the caller's buffer shows any stray write.
    constexpr size_t kGuard = 16;
    constexpr uint8_t kFill = 0xA5;
    const size_t stored = size;
    for (size_t offered : {stored, stored + 3, stored ? stored - 1 : 0, size_t{0}}) {
        std::vector<uint8_t> buffer(offered + 2 * kGuard, kFill);
        DWORD got = static_cast<DWORD>(offered);
        DWORD gotType = 0xFFFFFFFF;
        const LSTATUS s = RegQueryValueExA(key, name, nullptr, &gotType, buffer.data() + kGuard, &got);
        for (size_t i = 0; i < kGuard; ++i)
            require(buffer[i] == kFill && buffer[kGuard + offered + i] == kFill, "write outside the buffer");
        require(gotType == type, "type differs between reads");
        if (offered >= stored) {
            require(s == ERROR_SUCCESS, "a buffer large enough was refused");
            require(got == stored, "size of the copy");
            if (expected && stored)
                require(std::memcmp(buffer.data() + kGuard, expected->data(), stored) == 0, "bytes read back");
        } else {
            require(s == ERROR_MORE_DATA, "a short buffer was not refused");
            require(got == stored, "size needed");
            for (size_t i = 0; i < offered; ++i) require(buffer[kGuard + i] == kFill, "short buffer was written");
        }
    }
    // Enumeration finds the same value with the same type and size.
    for (DWORD index = 0;; ++index) {
        char valueName[512];
        DWORD cch = sizeof valueName, enumType = 0, enumSize = 0;
        LSTATUS s = RegEnumValueA(key, index, valueName, &cch, nullptr, &enumType, nullptr, &enumSize);
        require(s == ERROR_SUCCESS, "enumerating to the value");
        require(cch == std::strlen(valueName), "enumerated name length");
        if (strcasecmp(valueName, name ? name : "") == 0) {
            require(enumType == type && enumSize == stored, "enumeration disagrees with the query");
            break;
        }
    }
}

void throughTheCalls(HKEY key, const char *name, uint32_t type, const uint8_t *data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    require(RegSetValueExA(key, name, 0, type, bytes.data(), static_cast<DWORD>(size)) == ERROR_SUCCESS,
            "storing a value");
    readBack(key, name, type, &bytes);
}

// Puts the row straight into the file, as a damaged or hand-edited store
// might hold it.
void asItLiesInTheFile(HKEY key, const char *name, int storage, int64_t type, const uint8_t *data, size_t size) {
    // Make sure the row exists, then overwrite it behind the calls' back.
    const uint8_t none = 0;
    require(RegSetValueExA(key, name, 0, REG_NONE, &none, 1) == ERROR_SUCCESS, "storing a placeholder");
    sqlite3_stmt *stmt = nullptr;
    // Names fold as SQLite's lower() folds: ASCII only.
    const char *sql = "UPDATE vals SET type = ?1, data = ?2 WHERE name_folded = lower(?3) AND type = 0 AND data = x'00'";
    if (sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr) != SQLITE_OK) fault("preparing the raw update");
    sqlite3_bind_int64(stmt, 1, type);
    int64_t number = 0;
    std::memcpy(&number, data, std::min(size, sizeof number));
    double real = 0;
    std::memcpy(&real, data, std::min(size, sizeof real));
    switch (storage) {
        case 0: sqlite3_bind_blob(stmt, 2, size ? data : &none, static_cast<int>(size), SQLITE_TRANSIENT); break;
        case 1: sqlite3_bind_text(stmt, 2, reinterpret_cast<const char *>(data), static_cast<int>(size), SQLITE_TRANSIENT); break;
        case 2: sqlite3_bind_int64(stmt, 2, number); break;
        case 3: sqlite3_bind_double(stmt, 2, real); break;
        default: sqlite3_bind_null(stmt, 2); break;
    }
    sqlite3_bind_text(stmt, 3, name ? name : "", -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    // The schema refuses some rows (a NULL where data must be): then the
    // placeholder stays, which reads back as well as any other value.
    if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT && (rc & 0xff) != SQLITE_CONSTRAINT) fault("the raw update");
    readBack(key, name, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzzKey) setUp();
    if (size < 9) return 0;
    const int storage = data[0] & 7;
    const int which = (data[0] >> 3) & 3;
    int64_t type;
    std::memcpy(&type, data + 1, sizeof type);
    data += 9;
    size -= 9;

    // Which == 3: the default value of a class's ProgID key, which the
    // component model reads as the class's identifier.
    HKEY key = which == 3 ? classKey : fuzzKey;
    const char *name = kNames[which];
    if (storage >= 5)
        throughTheCalls(key, name, static_cast<uint32_t>(type), data, size);
    else
        asItLiesInTheFile(key, name, storage, type, data, size);
    if (which == 3) {
        CLSID clsid;
        const HRESULT hr = CLSIDFromProgID(L"Fuzz.Prog", &clsid);
        require(hr == S_OK || hr == CO_E_CLASSSTRING, "reading a ProgID's class");
        if (hr != S_OK) require(std::memcmp(&clsid, &CLSID_NULL, sizeof clsid) == 0, "class left set on failure");
    }
    return 0;
}
