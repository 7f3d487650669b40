// The driver's own settings, kept as values of its driver profile key
// (HKLM\Software\ASCOM\Camera Drivers\VantryAlpaca.Camera), read at every
// connection:
//   Host            the Alpaca server's host name or address (127.0.0.1)
//   Port            its HTTP port                             (11111)
//   DeviceNumber    the camera's device number on that server (0)
//   ConnectTimeout  seconds a connection may take             (5)
//   CallTimeout     seconds any one call may take             (10)
//   MinImageRate    the slowest image download allowed, in megabytes a
//                   second: the image may take CallTimeout plus its size
//                   at this rate                              (1)
//   ImageBytes      ask for images in the binary form         (True)
#pragma once

#include <string>

#include "driver_common/profile.h"
#include "net.h"

namespace alpaca_driver {

inline constexpr const char *kProgId = "VantryAlpaca.Camera";
inline constexpr const char *kDescription = "Alpaca Camera (Vantry client)";

struct Settings {
    Endpoint server;
    int deviceNumber = 0;
    NetTimeouts timeouts;
    double minImageRate = 1.0;   // MB/s
    bool imageBytes = true;
};

driver::Profile cameraProfile();

// Missing or unusable values fall back to their defaults.
Settings loadSettings(const driver::Profile &profile);
// ERROR_SUCCESS, or the first registry error.
LSTATUS storeSettings(const driver::Profile &profile, const Settings &settings);

}  // namespace alpaca_driver
