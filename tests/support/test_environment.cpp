/*
 * Registry helpers for test set-up and checks; each call opens or creates its key and closes it
 * through UniqueRegKey. Every writer goes through WriteBytes, whose gtest assertions fail the
 * current test if the key or value cannot be written.
 */
#include "test_environment.h"

#include <cstring>

namespace fake {

namespace {

// Errors are not reported here; on failure the returned key is simply empty, which WriteBytes
// asserts against.
platform::UniqueRegKey Create(const std::string &path, HKEY root) {
    platform::UniqueRegKey key;
    RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    return key;
}

}  // namespace

void WriteBytes(const std::string &path, const char *name, DWORD type, const void *data, DWORD size, HKEY root) {
    platform::UniqueRegKey key = Create(path, root);
    // ASSERT_* returns only from this helper, so the calling test runs on unless it checks for
    // fatal failures.
    ASSERT_TRUE(key);
    ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
}

void WriteString(const std::string &path, const char *name, const std::string &value, bool terminated, HKEY root) {
    // With terminated false, the trailing null is left out, so "abc" is stored as 3 bytes instead
    // of 4.
    WriteBytes(path, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + (terminated ? 1 : 0)), root);
}

void WriteDword(const std::string &path, const char *name, DWORD value, HKEY root) {
    WriteBytes(path, name, REG_DWORD, &value, sizeof value, root);
}

bool KeyExists(const std::string &path, HKEY root) {
    platform::UniqueRegKey key;
    return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

StoredValue ReadValue(const std::string &path, const char *name, HKEY root) {
    StoredValue out;
    platform::UniqueRegKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return out;
    DWORD size = 0;
    // The first query asks only for the size; the second fills the buffer, and the resize after it
    // keeps the size the store actually returned.
    if (RegQueryValueExA(key.get(), name, nullptr, &out.type, nullptr, &size) != ERROR_SUCCESS) return out;
    out.bytes.resize(size);
    if (RegQueryValueExA(key.get(), name, nullptr, &out.type, reinterpret_cast<BYTE *>(out.bytes.data()), &size) !=
        ERROR_SUCCESS)
        return out;
    out.bytes.resize(size);
    out.found = true;
    return out;
}

DWORD ReadDword(const std::string &path, const char *name, HKEY root) {
    StoredValue v = ReadValue(path, name, root);
    // Returned when the value is missing or not exactly four bytes long, which keeps those cases
    // apart from a stored 0.
    DWORD value = 0xDEADBEEF;
    if (v.found && v.bytes.size() == 4) std::memcpy(&value, v.bytes.data(), 4);
    return value;
}

}  // namespace fake
