// Finding Alpaca cameras: the discovery broadcast names the servers that
// answer, and each server's management API lists its cameras.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "net.h"

namespace alpaca_driver {

struct FoundCamera {
    Endpoint server;
    int deviceNumber = 0;
    std::string name;
    std::string uniqueId;
};

// The cameras of every server that answers within `wait`, in the order the
// servers answered. A server that answers discovery but not its management
// API is listed in `problems`.
std::vector<FoundCamera> discoverCameras(std::chrono::milliseconds wait, const NetTimeouts &timeouts,
                                         std::vector<std::string> &problems, int port = 32227);

// The cameras of one server. Throws platform::DispatchError.
std::vector<FoundCamera> camerasOf(const Endpoint &server, const NetTimeouts &timeouts);

}  // namespace alpaca_driver
