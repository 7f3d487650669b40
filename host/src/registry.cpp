/*
 * Reads and writes the registry values that hold the host's slot choices, the camera drivers'
 * profile and the FITS header settings. Each function opens its own key through a UniqueRegKey,
 * which closes it on return. The readers return nothing when the key is missing, the read fails or
 * the value has the wrong type. The writers create any missing keys and return the registry's
 * status. ReadSlotChoice combines ReadString, ReadDword and CameraDriverDescription, and
 * CameraHeaderKeyPath adds the chosen driver's device name to the header-settings path.
 */
#include "registry.h"

#include <cstring>
#include <vector>

#include "driver_common/profile.h"
#include "platform/registry.h"
#include "settings/registry_layout.h"

namespace host {

std::string HostSlotKeyPath(int slot) { return settings::HostSlotKeyPath(slot); }

std::string CameraDriverKeyPath(const std::string &progId) { return driver::driverKeyPath("Camera", progId); }

std::optional<std::string> ReadString(HKEY root, const std::string &path, const char *name) {
    platform::UniqueRegKey key;
    // A missing key gives the same empty result as a missing value.
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    // One registry call reads the usual short text; a longer one (or one that
    // grew meanwhile) is read again with the size the registry reports.
    std::vector<char> bytes(256, '\0');
    // The size passed is one less than the buffer, so a zero always follows the data read.
    DWORD type = 0, size = static_cast<DWORD>(bytes.size() - 1);
    LSTATUS status;
    while ((status = RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(bytes.data()),
                                      &size)) == ERROR_MORE_DATA)
        bytes.assign(size + 1, '\0');
    // Values of other types, such as a DWORD, read as nothing.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // The plug-in stores its text without the terminating zero.
    return std::string(bytes.data(), strnlen(bytes.data(), size));
}

std::optional<DWORD> ReadDword(HKEY root, const std::string &path, const char *name) {
    platform::UniqueRegKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    // Because the size is that of a DWORD, a longer value makes the read fail and yields nothing.
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

LSTATUS WriteDword(HKEY root, const std::string &path, const char *name, DWORD value) {
    platform::UniqueRegKey key;
    // Any missing keys along the path are created.
    LSTATUS status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     key.put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    return RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

std::string HeaderSettingsKeyPath() { return std::string(settings::kHostPrefix) + "FITS Header"; }

std::optional<std::string> CameraHeaderKeyPath(int slot) {
    const SlotChoice choice = ReadSlotChoice(slot);
    // Without a chosen driver there is no path.
    if (choice.progId.empty()) return std::nullopt;
    std::string path = HeaderSettingsKeyPath() + "\\" + choice.progId;
    const auto device = ReadString(HKEY_LOCAL_MACHINE, CameraDriverKeyPath(choice.progId), "Device");
    // When Device is absent or only blanks, the path stops at the driver's own key.
    const size_t first = device ? device->find_first_not_of(' ') : std::string::npos;
    if (first != std::string::npos) {
        // The driver ignores blanks around the name; a key name cannot
        // hold the separator.
        std::string name = device->substr(first, device->find_last_not_of(' ') + 1 - first);
        for (char &c : name)
            if (c == '\\') c = '/';
        path += "\\" + name;
    }
    return path;
}

LSTATUS WriteString(HKEY root, const std::string &path, const char *name, const std::string &value) {
    platform::UniqueRegKey key;
    LSTATUS status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     key.put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The size counts the terminating zero as well.
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

LSTATUS DeleteValue(HKEY root, const std::string &path, const char *name) {
    platform::UniqueRegKey key;
    // A missing key, like a missing value, counts as success, so deleting twice is no error.
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return ERROR_SUCCESS;
    const LSTATUS status = RegDeleteValueA(key.get(), name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

SlotChoice ReadSlotChoice(int slot) {
    const std::string path = settings::PluginKeyPath();
    SlotChoice choice;
    // An absent driver value gives an empty progId, and colour is true for any nonzero DWORD.
    choice.progId = ReadString(HKEY_CURRENT_USER, path, settings::kDriverValueName[slot]).value_or("");
    choice.colour = ReadDword(HKEY_CURRENT_USER, path, settings::kColorValueName[slot]).value_or(0) != 0;
    if (!choice.progId.empty()) choice.description = CameraDriverDescription(choice.progId).value_or("");
    return choice;
}

std::optional<std::string> CameraDriverDescription(const std::string &progId) {
    // A backslash would reach into some other part of the profile.
    if (progId.empty() || progId.find('\\') != std::string::npos) return std::nullopt;
    const std::string path = CameraDriverKeyPath(progId);
    platform::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    // A null name reads the key's default value; a key without one gives an empty string rather
    // than nothing.
    return ReadString(HKEY_LOCAL_MACHINE, path, nullptr).value_or("");
}

}  // namespace host
