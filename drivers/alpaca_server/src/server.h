// The HTTP side: the device API of every published camera, the management
// API, the allow-list of client addresses and the limits every request
// meets. httplib does the HTTP; this only routes and answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_device.h"

namespace httplib {
class Server;
}

namespace alpaca_server {

struct ServerSettings {
    std::string address = "127.0.0.1";
    int port = 11111;
    std::vector<std::string> allowed;  // empty: every client
    std::size_t threads = 8;
};

class AlpacaServer {
public:
    AlpacaServer(ServerSettings settings, std::vector<std::unique_ptr<CameraDevice>> &devices);
    ~AlpacaServer();
    AlpacaServer(const AlpacaServer &) = delete;
    AlpacaServer &operator=(const AlpacaServer &) = delete;

    // Binds the listening socket; false (with the reason in errno) when it
    // cannot. Port 0 takes a free port.
    bool bind();
    int port() const { return port_; }
    // Serves until stop().
    void run();
    void stop();

    // Whether a client at this address may use the server.
    bool allows(const std::string &address) const;

private:
    void routes();
    uint32_t nextServerTransaction();

    ServerSettings settings_;
    std::vector<std::unique_ptr<CameraDevice>> &devices_;
    std::unique_ptr<httplib::Server> http_;
    std::atomic<uint32_t> serverTransaction_{0};
    int port_ = 0;
};

}  // namespace alpaca_server
