// Reading the driver profile: every driver enters itself under
// HKEY_LOCAL_MACHINE\Software\ASCOM\<device type> Drivers\<ProgID>, with its
// description as the key's default value.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace chooser {

struct RegisteredDriver {
    std::string progId;
    // The default value of the driver's key, or the ProgID when it has none.
    std::string description;
};

// The registry could not be read (not: the device type has no folder).
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The drivers entered for the device type, sorted by description without
// regard to (ASCII) case, then by ProgID. Empty when nothing was ever
// registered for it. Throws ProfileError when the profile cannot be read.
std::vector<RegisteredDriver> registeredDrivers(const std::string &deviceType);

}  // namespace chooser
