// The camera drivers the registry knows: each one's ProgID and description
// from the driver profile, the library file its class is served by, and
// whether that library can serve it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

struct RegisteredDriver {
    std::string progId;
    std::string description;   // empty when the profile has none
    std::string library;       // empty when no class is registered for the ProgID
};

// Every driver under the profile's camera drivers, by ProgID.
std::vector<RegisteredDriver> RegisteredCameraDrivers();

// The file that serves the ProgID's class, or nothing when the ProgID has
// no class registration.
std::optional<std::string> DriverLibrary(const std::string &progId);

// Why the library cannot serve a driver ("/x/libY.so: no such file"), or
// nothing when it loads and has the class entry. Loads and unloads it.
std::optional<std::string> LibraryProblem(const std::string &path);

// What keeps the ProgID's driver from being created, or nothing when its
// registration and library look sound.
std::optional<std::string> DriverProblem(const std::string &progId);

}  // namespace host
