// The flat-field light panel, as the host controls it. A camera driver
// whose profile has the boolean setting "LightPanel" (the simulated
// camera's) drives a panel over the telescope with it: on, every light
// frame is an evenly lit field. The host switches the panel on for flat
// frames and off for light frames, and back as it was once the frames are
// taken, however they end. Drivers read their profile when the camera
// connects, so a camera linked already is linked again after a switch.
// Darks and biases are taken without light whatever the panel does: they
// leave it alone, as does every driver without the setting.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "plugin_camera.h"

namespace host {

inline constexpr const char kLightPanelSetting[] = "LightPanel";

class LightPanelScope {
public:
    // Switches the slot's panel as frames of `type` need it. Throws
    // HostError when the driver profile cannot be written.
    LightPanelScope(PluginCamera &camera, int slot, enumPictureType2 type);
    // Puts the panel back as it was (a failure is only reported).
    ~LightPanelScope();
    LightPanelScope(const LightPanelScope &) = delete;
    LightPanelScope &operator=(const LightPanelScope &) = delete;

private:
    void Switch(const std::string &value);

    PluginCamera &camera_;
    int slot_;
    std::string progId_;
    std::optional<std::string> restore_;   // set when the panel was switched
    int unwinding_ = std::uncaught_exceptions();
};

}  // namespace host
