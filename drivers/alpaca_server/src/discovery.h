// The discovery responder: answers the UDP datagram "alpacadiscovery1" on
// port 32227 with {"AlpacaPort": <the HTTP port>}, to clients on the
// allow-list only. It runs on a thread of its own until stopped.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace alpaca_server {

class DiscoveryResponder {
public:
    // allows: whether a client address may be answered. A server that
    // listens on a loopback address answers only senders on this computer.
    DiscoveryResponder(std::string address, int httpPort, std::function<bool(const std::string &)> allows);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder &) = delete;
    DiscoveryResponder &operator=(const DiscoveryResponder &) = delete;

    // Binds the port on every interface (a broadcast reaches no socket
    // bound to one address); false with the reason in errno.
    bool start(int port);
    void stop();

private:
    void serve();

    std::string address_;
    int httpPort_;
    std::function<bool(const std::string &)> allows_;
    int socket_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace alpaca_server
