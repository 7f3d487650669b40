// Device messages as a user reads them in an error message.
#pragma once

#include <string>

namespace indi_bridge {

// A device message without the time stamp INDI puts in front of it
// ("2024-01-01T12:00:00: [ERROR] Out of range" -> "[ERROR] Out of range").
std::string withoutTimestamp(const std::string &message);

}  // namespace indi_bridge
