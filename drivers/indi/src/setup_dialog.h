// The bridge's setup dialog, through the platform's prompts: the INDI
// server first, then a choice among the CCD devices that server offers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "settings.h"

namespace indi_bridge {

// The CCD devices the server offers, in its order. Throws
// platform::DispatchError when the server cannot be reached.
std::vector<std::string> listCcdDevices(const ServerAddress &server, std::chrono::milliseconds timeout);

// Asks for the server and the device, starting from `current`. Returns
// false, changing nothing, when the user cancels. A server that cannot be
// reached, or offers no camera, is said so; the server is kept and the
// device left as it was.
bool editSettings(Settings &current);

}  // namespace indi_bridge
