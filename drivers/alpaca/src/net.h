// What the driver needs of the network, and nothing more: HTTP requests to
// one Alpaca server with time-outs, and the discovery broadcast. Everything
// else in the driver is portable; this interface is implemented once per
// system (net_posix.cpp here, on cpp-httplib and BSD sockets), so that a
// Windows build puts its own HTTP client in place of that one file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace alpaca_driver {

struct Endpoint {
    std::string host = "127.0.0.1";
    int port = 11111;
    // "host:port", with brackets around an IPv6 address.
    std::string text() const;
};

struct NetTimeouts {
    std::chrono::milliseconds connect{5000};
    // Each call's answer, whole; a socket read in it waits at most this too.
    std::chrono::milliseconds call{10000};
};

// Why a request got no HTTP answer.
class NetError : public std::runtime_error {
public:
    enum class Kind { Refused, TimedOut, Closed, TooLarge, Other };
    NetError(Kind kind, const std::string &what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
    int status = 0;
    std::string contentType;   // without parameters, lower case
    std::string body;
};

// How long a body may take and how large it may be: a download is given
// `base` plus the time its announced length needs at `minimumRate` bytes a
// second, and no body grows beyond `maxBytes`.
struct BodyLimits {
    size_t maxBytes = 1 << 20;
    double minimumRate = 0;   // bytes per second; 0: the whole answer within the call's time
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // GET path?query with an Accept header. Throws NetError. The body is
    // received into `recycled` (emptied first), so that a caller that reads
    // large bodies again and again keeps one buffer, already in memory.
    virtual HttpAnswer get(const std::string &path, const Fields &query, const std::string &accept,
                           const BodyLimits &limits, std::string recycled = {}) = 0;
    // PUT path with the fields form-encoded. Throws NetError.
    virtual HttpAnswer put(const std::string &path, const Fields &form) = 0;
};

std::unique_ptr<HttpClient> makeHttpClient(const Endpoint &server, const NetTimeouts &timeouts);

// One answer to the discovery broadcast: the address it came from and the
// port its Alpaca API listens on.
struct DiscoveryAnswer {
    std::string address;
    int alpacaPort = 0;
};

// Sends "alpacadiscovery1" to the broadcast address of every IPv4
// interface (and to 255.255.255.255) on `port`, and gathers the answers
// that arrive within `wait`, one per server. Throws NetError when no
// socket can be opened.
std::vector<DiscoveryAnswer> discoverServers(std::chrono::milliseconds wait, int port = 32227);

}  // namespace alpaca_driver
