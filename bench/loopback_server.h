// The baselines of the Alpaca benchmarks: a plain loopback socket that
// answers every connection with the same bytes from memory, and the
// connection a client opens to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace bench {

// A connection to the loopback port; the benchmark ends when there is none.
inline int connectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return s;
}

// A server that answers every connection with the same bytes from memory.
class PlainServer {
public:
    explicit PlainServer(std::string payload) : payload_(std::move(payload)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(listener_, nullptr, nullptr);
                if (c < 0) return;
                char request[1024];
                if (::recv(c, request, sizeof request, 0) <= 0 || stop_) {
                    ::close(c);
                    if (stop_) return;
                    continue;
                }
                for (std::size_t sent = 0; sent < payload_.size();) {
                    const ssize_t n = ::send(c, payload_.data() + sent, payload_.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
                ::close(c);
            }
        });
    }
    ~PlainServer() {
        stop_ = true;
        ::close(connectTo(port_));
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    std::string payload_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench
