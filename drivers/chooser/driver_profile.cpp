#include "driver_profile.h"

#include <algorithm>
#include <optional>

#include "driver_common/profile.h"
#include "platform/raii.h"

namespace chooser {
namespace {

// Key names are not limited to the 255 characters of the original platform
// here, so the buffer grows until the name fits, up to a sane bound.
constexpr DWORD kFirstNameSize = 256;
constexpr DWORD kMaxNameSize = 64 * 1024;

std::string statusText(LSTATUS status) {
    LPSTR buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer ? std::string(buffer, length) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "registry error " + std::to_string(status);
    return text;
}

[[noreturn]] void fail(const std::string &what, LSTATUS status) {
    throw ProfileError(what + ": " + statusText(status));
}

// The name of subkey `index`, or nothing past the last one.
std::optional<std::string> subkeyName(HKEY key, DWORD index, const std::string &folder) {
    for (DWORD size = kFirstNameSize; size <= kMaxNameSize; size *= 2) {
        std::string name(size, '\0');
        DWORD length = size;
        const LSTATUS status =
            RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return std::nullopt;
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) fail("Cannot list the drivers in " + folder, status);
        name.resize(std::min(length, size));
        return name;
    }
    fail("Cannot list the drivers in " + folder, ERROR_MORE_DATA);
}

// The key's default value when it is text; empty otherwise.
std::string defaultText(HKEY key) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
        std::string data(size, '\0');
        // Another process may rewrite the value between the two reads.
        const LSTATUS status =
            RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
        data.resize(std::min<size_t>(size, data.size()));
        // Stored with or without its terminating zero.
        const size_t end = data.find('\0');
        if (end != std::string::npos) data.resize(end);
        return data;
    }
    return {};
}

std::string foldCase(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::vector<RegisteredDriver> registeredDrivers(const std::string &deviceType) {
    const std::string folder = driver::driverFolder(deviceType);
    platform::UniqueRegKey key;
    const LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, folder.c_str(), 0, KEY_READ, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    if (opened != ERROR_SUCCESS) fail("Cannot open the driver profile " + folder, opened);

    std::vector<RegisteredDriver> drivers;
    for (DWORD index = 0;; ++index) {
        std::optional<std::string> progId = subkeyName(key.get(), index, folder);
        if (!progId) break;
        platform::UniqueRegKey driverKey;
        const LSTATUS status = RegOpenKeyExA(key.get(), progId->c_str(), 0, KEY_READ, driverKey.put());
        // Unregistered while we were listing.
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED) continue;
        // A driver whose key cannot be read is still registered: it is
        // offered under its ProgID.
        std::string description = status == ERROR_SUCCESS ? defaultText(driverKey.get()) : std::string();
        if (description.empty()) description = *progId;
        drivers.push_back({std::move(*progId), std::move(description)});
    }

    std::sort(drivers.begin(), drivers.end(), [](const RegisteredDriver &a, const RegisteredDriver &b) {
        const std::string da = foldCase(a.description), db = foldCase(b.description);
        if (da != db) return da < db;
        return foldCase(a.progId) < foldCase(b.progId);
    });
    return drivers;
}

}  // namespace chooser
