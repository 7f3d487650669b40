// The settings that the camera drivers shipped with the host keep in their
// driver profile, described so that they can be shown and set without the
// drivers' setup dialogs: each one's name, meaning, kind of value and
// default. The drivers read these names; this table must follow them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

enum class SettingKind { Text, Integer, Real, Boolean };

struct DriverSetting {
    const char *name;
    const char *meaning;
    SettingKind kind;
    const char *fallback;     // what the driver uses when the value is not set
    double min = 0, max = 0;  // numbers only
    bool mayBeEmpty = true;   // text only
};

// The settings the driver is known to read; empty for a driver the host
// does not know.
const std::vector<DriverSetting> &KnownDriverSettings(const std::string &progId);

// The value to store for `text`, written the way the driver reads it
// ("true" becomes "True"); throws UsageError naming the setting otherwise.
std::string CheckSettingValue(const DriverSetting &setting, const std::string &text);

// The profile's stored values, in the profile's order: name and text
// (REG_SZ as it is, REG_DWORD as its decimal text).
std::vector<std::pair<std::string, std::string>> StoredDriverValues(const std::string &progId);

// ERROR_SUCCESS or the registry's error.
long WriteDriverValue(const std::string &progId, const std::string &name, const std::string &value);

}  // namespace host
