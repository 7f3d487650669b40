// The command line of vantry-alpaca.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace alpaca_server {

struct Options {
    std::string address = "127.0.0.1";
    int port = 11111;
    std::vector<std::string> devices;  // ProgIDs; the simulated camera when none
    std::vector<std::string> allowed;  // client addresses; empty: any
    bool discovery = true;
    int discoveryPort = 32227;
    std::size_t threads = 8;
};

// The options, or std::nullopt after --help or a usage error (exitCode
// says which: 0 or 2), with the text already printed.
std::optional<Options> parse_options(int argc, char **argv, int &exitCode);

}  // namespace alpaca_server
