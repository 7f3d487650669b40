// The driver's setup dialog, through the platform's prompts: the Alpaca
// server (host:port; empty to look for servers by discovery), then a
// choice among that server's cameras.
#pragma once

#include <optional>
#include <string>

#include "settings.h"

namespace alpaca_driver {

// "host" or "host:port" ("[v6]:port" for an IPv6 address); empty, with
// `problem` set, when the text is no server address.
std::optional<Endpoint> parseServer(const std::string &text, int defaultPort, std::string &problem);

// Asks for the server and the camera, starting from `current`. Returns
// false, changing nothing, when the user cancels.
bool editSettings(Settings &current);

}  // namespace alpaca_driver
