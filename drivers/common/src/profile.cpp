#include "driver_common/profile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/raii.h"
#include "platform/strings.h"

namespace driver {
namespace {

std::string trim(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

platform::UniqueRegKey openKey(const std::string &path, REGSAM access) {
    platform::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.put()) != ERROR_SUCCESS)
        key.reset();
    return key;
}

LSTATUS createKey(const std::string &path, platform::UniqueRegKey &key) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
}

// The registry deletes only keys without subkeys, so the tree goes bottom up.
LSTATUS deleteTree(HKEY parent, const std::string &name) {
    {
        platform::UniqueRegKey key;
        LSTATUS status = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.put());
        if (status != ERROR_SUCCESS) return status;
        std::vector<std::string> children;
        for (DWORD index = 0;; ++index) {
            char child[256];
            DWORD length = sizeof child;
            status = RegEnumKeyExA(key.get(), index, child, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) return status;
            children.emplace_back(child, length);
        }
        for (const std::string &child : children) {
            status = deleteTree(key.get(), child);
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
        }
    }
    return RegDeleteKeyA(parent, name.c_str());
}

}  // namespace

std::string driverFolder(const std::string &deviceType) { return "Software\\ASCOM\\" + deviceType + " Drivers"; }

std::string driverKeyPath(const std::string &deviceType, const std::string &progId) {
    return driverFolder(deviceType) + "\\" + progId;
}

Profile::Profile(std::string deviceType, std::string progId)
    : deviceType_(std::move(deviceType)),
      progId_(std::move(progId)),
      keyPath_(driverKeyPath(deviceType_, progId_)) {}

HRESULT Profile::registerDriver(const std::string &description) const {
    platform::UniqueRegKey key;
    if (createKey(keyPath_, key) != ERROR_SUCCESS) return SELFREG_E_CLASS;
    LSTATUS status = RegSetValueExA(key.get(), nullptr, 0, REG_SZ,
                                    reinterpret_cast<const BYTE *>(description.c_str()),
                                    static_cast<DWORD>(description.size() + 1));
    return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT Profile::unregisterDriver() const {
    LSTATUS status = deleteTree(HKEY_LOCAL_MACHINE, keyPath_);
    return (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) ? S_OK : SELFREG_E_CLASS;
}

bool Profile::isRegistered() const { return static_cast<bool>(openKey(keyPath_, KEY_READ)); }

std::optional<std::string> Profile::description() const {
    if (!isRegistered()) return std::nullopt;
    return readText("");
}

std::optional<std::string> Profile::readText(const char *name) const { return ProfileReader(*this).readText(name); }

std::string Profile::readString(const char *name, const std::string &fallback) const {
    return ProfileReader(*this).readString(name, fallback);
}

long long Profile::readInteger(const char *name, long long fallback) const {
    return ProfileReader(*this).readInteger(name, fallback);
}

double Profile::readReal(const char *name, double fallback) const {
    return ProfileReader(*this).readReal(name, fallback);
}

bool Profile::readBool(const char *name, bool fallback) const { return ProfileReader(*this).readBool(name, fallback); }

ProfileReader::ProfileReader(const Profile &profile) : key_(openKey(profile.keyPath(), KEY_READ)) {}

std::optional<std::string> ProfileReader::readText(const char *name) const {
    if (!key_) return std::nullopt;
    // Settings are short: one call with a buffer on the stack reads most of
    // them; a longer value (or one that grows meanwhile) is asked for again
    // with the size the registry reports.
    BYTE small[128];
    std::vector<BYTE> large;
    BYTE *data = small;
    DWORD type = 0, size = sizeof small - 1;
    LSTATUS status;
    while ((status = RegQueryValueExA(key_.get(), name, nullptr, &type, data, &size)) == ERROR_MORE_DATA) {
        large.assign(size + 1, 0);
        data = large.data();
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number;
        std::memcpy(&number, data, sizeof number);
        return std::to_string(number);
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::string text(reinterpret_cast<const char *>(data), size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string ProfileReader::readString(const char *name, const std::string &fallback) const {
    return readText(name).value_or(fallback);
}

long long ProfileReader::readInteger(const char *name, long long fallback) const {
    auto text = readText(name);
    auto value = text ? parseInteger(*text) : std::nullopt;
    return value.value_or(fallback);
}

double ProfileReader::readReal(const char *name, double fallback) const {
    auto text = readText(name);
    auto value = text ? parseReal(*text) : std::nullopt;
    return value.value_or(fallback);
}

bool ProfileReader::readBool(const char *name, bool fallback) const {
    auto text = readText(name);
    auto value = text ? parseBool(*text) : std::nullopt;
    return value.value_or(fallback);
}

LSTATUS Profile::writeString(const char *name, const std::string &value) const {
    platform::UniqueRegKey key;
    LSTATUS status = createKey(keyPath_, key);
    if (status != ERROR_SUCCESS) return status;
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

LSTATUS Profile::writeInteger(const char *name, long long value) const {
    return writeString(name, std::to_string(value));
}

LSTATUS Profile::writeReal(const char *name, double value) const {
    return writeString(name, formatReal(value));
}

LSTATUS Profile::writeBool(const char *name, bool value) const {
    return writeString(name, value ? "True" : "False");
}

LSTATUS Profile::deleteValue(const char *name) const {
    platform::UniqueRegKey key = openKey(keyPath_, KEY_ALL_ACCESS);
    if (!key) return ERROR_FILE_NOT_FOUND;
    return RegDeleteValueA(key.get(), name);
}

std::optional<long long> parseInteger(const std::string &text) {
    std::string t = trim(text);
    const char *first = t.c_str(), *last = first + t.size();
    if (first != last && *first == '+') ++first;
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

std::optional<double> parseReal(const std::string &text) {
    std::string t = trim(text);
    const char *first = t.c_str(), *last = first + t.size();
    if (first != last && *first == '+') ++first;
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<bool> parseBool(const std::string &text) {
    std::string t = lower(trim(text));
    if (t == "true" || t == "yes" || t == "1") return true;
    if (t == "false" || t == "no" || t == "0") return false;
    return std::nullopt;
}

std::string formatReal(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

std::wstring numberText(double value) { return platform::fromUtf8(formatReal(value)); }

}  // namespace driver
