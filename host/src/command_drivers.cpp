// drivers: the camera drivers that are registered, and whether each one's
// library can serve it.
#include <cstdio>

#include "commands.h"
#include "driver_registry.h"

namespace host {

namespace {

void Run(const ParsedOptions &) {
    const std::vector<RegisteredDriver> drivers = RegisteredCameraDrivers();
    if (drivers.empty()) {
        std::printf("No camera driver is registered (register one with regsvr).\n");
        return;
    }
    for (const RegisteredDriver &driver : drivers) {
        std::printf("%s\n", driver.progId.c_str());
        std::printf("  description  %s\n", driver.description.empty() ? "(none)" : driver.description.c_str());
        if (driver.library.empty()) {
            std::printf("  library      (none: no class is registered for this ProgID)\n");
            std::printf("  state        cannot be created\n");
            continue;
        }
        std::printf("  library      %s\n", driver.library.c_str());
        const auto problem = LibraryProblem(driver.library);
        std::printf("  state        %s\n", problem ? problem->c_str() : "loads");
    }
}

}  // namespace

const Command &DriversCommand() {
    static const Command command{
        "drivers",
        "list the registered camera drivers and whether each one's library loads",
        "",
        {},
        "For each driver: its ProgID, its description, the library file that serves it\n"
        "and its state: \"loads\", or why it cannot (\"<file>: no such file\", the loader's\n"
        "reason, or no class registered). Register a driver with regsvr LIBRARY.",
        nullptr,
        {},
        &Run,
    };
    return command;
}

}  // namespace host
