/*
 * Switches a driver's LightPanel profile value for flat or light frames, and puts it back when the
 * scope ends. The constructor finds the setting, reads its stored state, and switches only when
 * that differs, remembering the old state. Each switch writes the profile and renews the camera
 * link so the driver reads it. The destructor restores with a full switch, or, while an exception
 * unwinds, with the profile write alone.
 */
#include "light_panel.h"

#include <algorithm>

#include "console.h"
#include "diagnostic_log.h"
#include "driver_settings.h"
#include "plugin_library.h"
#include "registry.h"
#include "results.h"

namespace host {

namespace {

const DriverSetting *PanelSetting(const std::string &progId) {
    const std::vector<DriverSetting> &settings = KnownDriverSettings(progId);
    const auto it = std::find_if(settings.begin(), settings.end(), [](const DriverSetting &setting) {
        // Both the name and the Boolean kind must match; otherwise the scope does nothing.
        return std::string(setting.name) == kLightPanelSetting && setting.kind == SettingKind::Boolean;
    });
    return it == settings.end() ? nullptr : &*it;
}

// "True" or "False", as the driver reads the stored value.
std::string PanelState(const std::string &progId, const DriverSetting &setting) {
    const auto stored = ReadString(HKEY_LOCAL_MACHINE, CameraDriverKeyPath(progId), kLightPanelSetting);
    try {
        // A missing value reads as the setting's fallback.
        return CheckSettingValue(setting, stored.value_or(setting.fallback));
    } catch (const UsageError &) {
        return setting.fallback;   // what the driver makes of a value it cannot read
    }
}

}  // namespace

LightPanelScope::LightPanelScope(PluginCamera &camera, int slot, enumPictureType2 type)
    : camera_(camera), slot_(slot), progId_(ReadSlotChoice(slot).progId) {
    // Darks, biases and other types leave restore_ empty, so the destructor does nothing.
    if (type != PICTURE_FLAT_FIELD && type != PICTURE_LIGHT) return;
    const DriverSetting *setting = PanelSetting(progId_);
    if (!setting) return;
    const std::string wanted = type == PICTURE_FLAT_FIELD ? "True" : "False";
    const std::string now = PanelState(progId_, *setting);
    if (now == wanted) return;
    Switch(wanted);
    // Set only after Switch succeeds, so a failed switch has nothing to put back.
    restore_ = now;
}

LightPanelScope::~LightPanelScope() {
    if (!restore_) return;
    try {
        // While a failure or an interruption unwinds, the link is about to
        // be dropped as well: the profile alone is put back.
        if (std::uncaught_exceptions() > unwinding_) {
            if (WriteDriverValue(progId_, kLightPanelSetting, *restore_) != ERROR_SUCCESS)
                PrintMessage("warning: the light panel could not be switched back: set " + progId_ + " " +
                             kLightPanelSetting + "=" + *restore_ + " with vantry-host profile");
            return;
        }
        Switch(*restore_);
    } catch (const std::exception &error) {
        PrintMessage(std::string("warning: the light panel could not be switched back: ") + error.what());
    }
}

void LightPanelScope::Switch(const std::string &value) {
    const long status = WriteDriverValue(progId_, kLightPanelSetting, value);
    if (status != ERROR_SUCCESS)
        throw HostError("cannot switch the light panel " + std::string(value == "True" ? "on" : "off") +
                        ": the driver profile of " + progId_ + " cannot be written (registry error " +
                        std::to_string(status) + ")");
    LogLine("light panel " + std::string(value == "True" ? "on" : "off") + " (" + progId_ + " " + kLightPanelSetting +
            " = " + value + ")");
    // Drivers read their profile when linking, so the link is renewed after every write.
    CameraLink::Renew(camera_, slot_);
}

}  // namespace host
