// The bridge's own settings, kept as values of its driver profile key
// (HKLM\Software\ASCOM\Camera Drivers\VantryIndi.Camera):
//   Host        the INDI server's host name or address  (default 127.0.0.1)
//   Port        its TCP port                              (default 7624)
//   Device      the INDI device to operate; empty means the first CCD
//               device the server offers                 (default empty)
//   HasShutter  whether the camera has a mechanical shutter; INDI has no
//               standard property that tells, so a camera is taken to have
//               one unless this says False               (default True)
//   SetPoint, SetPointDevice  the set-point last asked of the cooler, and
//               the device it was asked of; INDI devices do not report the
//               target they cool to, so the bridge keeps it here, where the
//               next process finds it                    (default none)
#pragma once

#include <optional>
#include <string>

#include "driver_common/profile.h"
#include "indi_session.h"

namespace indi_bridge {

inline constexpr const char *kProgId = "VantryIndi.Camera";
inline constexpr const char *kDescription = "INDI Camera (Vantry bridge)";

struct Settings {
    ServerAddress server;
    std::string device;
    bool hasShutter = true;
    bool operator==(const Settings &other) const {
        return server.host == other.server.host && server.port == other.server.port && device == other.device &&
               hasShutter == other.hasShutter;
    }
};

driver::Profile cameraProfile();

// Missing or unreadable values fall back to their defaults.
Settings loadSettings(const driver::Profile &profile);
// ERROR_SUCCESS, or the first registry error.
LSTATUS storeSettings(const driver::Profile &profile, const Settings &settings);

// The set-point last asked of `device`, if any.
std::optional<double> loadSetPoint(const driver::Profile &profile, const std::string &device);
// ERROR_SUCCESS, or the first registry error.
LSTATUS storeSetPoint(const driver::Profile &profile, const std::string &device, double celsius);

// "host" or "host:port" (port 1..65535; the default port when none is
// given). Empty with `problem` set when the text is not a server address.
std::optional<ServerAddress> parseServer(const std::string &text, std::string &problem);

}  // namespace indi_bridge
