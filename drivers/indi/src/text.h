// Text between INDI (UTF-8) and automation (wide strings), and numbers as
// a user reads them in an error message.
#pragma once

#include <string>

namespace indi_bridge {

std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);
// Shortest text that reads back as the same number ("0.5", "-1", "65535").
std::wstring number(double value);

// A device message without the time stamp INDI puts in front of it
// ("2024-01-01T12:00:00: [ERROR] Out of range" -> "[ERROR] Out of range").
std::string withoutTimestamp(const std::string &message);

}  // namespace indi_bridge
