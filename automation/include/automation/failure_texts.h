// The fixed failure texts, created with the library's process-wide objects
// and always thrown as copies.
#pragma once

#include <stdexcept>

extern const std::runtime_error LostConnectionException;
extern const std::runtime_error ImageNotAccessibleException;
extern const std::runtime_error ConnectTimedOutException;
extern const std::runtime_error NotIdleException;
extern const std::runtime_error DeviceInUseException;
