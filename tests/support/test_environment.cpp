#include "test_environment.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace fake {

void UseFreshRegistry() {
    static std::atomic<int> counter{0};
    const char *base = std::getenv("PLATFORM_REGISTRY");
    std::filesystem::path dir = base ? std::filesystem::path(base).parent_path() : std::filesystem::temp_directory_path();
    std::string name = "vantry-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".sqlite3";
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info) {
        std::string test = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : test)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        name = test + "-" + name;
    }
    std::filesystem::path file = dir / name;
    for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    setenv("PLATFORM_REGISTRY", file.c_str(), 1);
}

namespace {

platform::UniqueRegKey Create(const std::string &path, HKEY root) {
    platform::UniqueRegKey key;
    RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    return key;
}

}  // namespace

void WriteBytes(const std::string &path, const char *name, DWORD type, const void *data, DWORD size, HKEY root) {
    platform::UniqueRegKey key = Create(path, root);
    ASSERT_TRUE(key);
    ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
}

void WriteString(const std::string &path, const char *name, const std::string &value, bool terminated, HKEY root) {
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
    DWORD value = 0xDEADBEEF;
    if (v.found && v.bytes.size() == 4) std::memcpy(&value, v.bytes.data(), 4);
    return value;
}

}  // namespace fake
