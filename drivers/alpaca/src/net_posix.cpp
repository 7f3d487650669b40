// The network on POSIX systems: HTTP through cpp-httplib, the discovery
// broadcast through a UDP socket. The only file of the driver that uses
// either; a Windows build replaces it.
#include "net.h"
#include "http_text.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace alpaca_driver {
namespace {

using Clock = std::chrono::steady_clock;

// Gives HTTP access to one server through one httplib::Client. The mutex makes calls from several
// threads wait for each other rather than share the client at once.
class HttplibClient final : public HttpClient {
public:
    HttplibClient(const Endpoint &server, const NetTimeouts &timeouts)
        : server_(server), timeouts_(timeouts), client_(server.host, server.port) {
        // The call time-out also limits each single socket read and write, which ends a stalled
        // transfer even when no body data arrives.
        client_.set_connection_timeout(timeouts.connect);
        client_.set_read_timeout(timeouts.call);
        client_.set_write_timeout(timeouts.call);
        // A fresh connection per request: a server that restarted, or
        // closed an idle connection, never costs a failed call.
        client_.set_keep_alive(false);
    }

    HttpAnswer get(const std::string &path, const Fields &query, const std::string &accept,
                   const BodyLimits &limits, std::string recycled) override {
        std::lock_guard lock(mutex_);
        httplib::Params params;
        for (const auto &[name, value] : query) params.emplace(name, value);
        httplib::Headers headers{{"Accept", accept}};
        HttpAnswer answer;
        // Taking over recycled's storage lets a repeated large download reuse its allocation
        // instead of starting empty.
        answer.body = std::move(recycled);
        answer.body.clear();
        const auto start = Clock::now();
        // The body's time: the call's, plus its length at the slowest rate
        // allowed (the announced length, or without one what has come so
        // far, so that a body sent in chunks must keep coming at that rate).
        std::optional<unsigned long long> announced;
        // With a call time-out of 10000 ms, a minimumRate of 1e6 and an announced 50000000 bytes,
        // the deadline is start + 10 s + 50 s. Without Content-Length, the allowance grows with
        // each chunk that arrives.
        auto deadline = [&] {
            if (limits.minimumRate <= 0) return start + timeouts_.call;
            const double bytes = static_cast<double>(announced ? *announced : answer.body.size());
            return start + timeouts_.call +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / limits.minimumRate));
        };
        std::optional<NetError> stopped;
        auto onHead = [&](const httplib::Response &response) {
            answer.status = response.status;
            answer.contentType = lowerMediaType(response.get_header_value("Content-Type"));
            const std::string length = response.get_header_value("Content-Length");
            if (!length.empty()) {
                announced = std::strtoull(length.c_str(), nullptr, 10);
                // The announced length is checked before any body arrives, so an oversize answer
                // is dropped unread, and reserve never asks for more than maxBytes.
                if (*announced > limits.maxBytes) {
                    stopped.emplace(NetError::Kind::TooLarge, "announced a body of " + length + " bytes, more than the " +
                                                                  std::to_string(limits.maxBytes) + " expected");
                    return false;
                }
                answer.body.reserve(static_cast<size_t>(*announced));
            }
            return true;
        };
        auto onBody = [&](const char *data, size_t size) {
            // The size is checked before appending, so the body never exceeds maxBytes. The
            // deadline is checked after, so the new chunk already counts toward an unannounced
            // length.
            if (answer.body.size() + size > limits.maxBytes) {
                stopped.emplace(NetError::Kind::TooLarge,
                                "sent more than the " + std::to_string(limits.maxBytes) + " bytes expected");
                return false;
            }
            answer.body.append(data, size);
            if (Clock::now() > deadline()) {
                stopped.emplace(NetError::Kind::TimedOut, "did not finish its answer in time");
                return false;
            }
            return true;
        };
        httplib::Result result = client_.Get(path, params, headers, onHead, onBody);
        // Returning false from onHead or onBody makes the result fail. fail then throws the reason
        // kept in `stopped` instead of the library's error.
        if (!result) fail(result.error(), stopped, start);
        answer.status = result->status;
        return answer;
    }

    HttpAnswer put(const std::string &path, const Fields &form) override {
        std::lock_guard lock(mutex_);
        const auto start = Clock::now();
        httplib::Result result = client_.Put(path, formEncoded(form), "application/x-www-form-urlencoded");
        if (!result) fail(result.error(), std::nullopt, start);
        // Unlike get, put has httplib read the whole body before this size check.
        if (result->body.size() > (1u << 20))
            throw NetError(NetError::Kind::TooLarge, "sent an answer of more than 1 MiB");
        return {result->status, lowerMediaType(result->get_header_value("Content-Type")), std::move(result->body)};
    }

private:
    // Elapsed time tells causes apart. A connection error that took the whole connect time-out
    // counts as a time-out, and a quicker one as refused. A read or write error after the call
    // time-out is a time-out, and otherwise the server closed.
    [[noreturn]] void fail(httplib::Error error, const std::optional<NetError> &stopped, Clock::time_point start) {
        if (stopped) throw *stopped;
        const auto took = Clock::now() - start;
        switch (error) {
        case httplib::Error::Connection:
            if (took >= timeouts_.connect)
                throw NetError(NetError::Kind::TimedOut, "did not take the connection within " +
                                                             std::to_string(timeouts_.connect.count()) + " ms");
            throw NetError(NetError::Kind::Refused, "cannot be reached (connection refused or no such host)");
        case httplib::Error::ConnectionTimeout:
            throw NetError(NetError::Kind::TimedOut, "did not take the connection within " +
                                                         std::to_string(timeouts_.connect.count()) + " ms");
        case httplib::Error::Read:
        case httplib::Error::Write:
            if (took >= timeouts_.call)
                throw NetError(NetError::Kind::TimedOut,
                               "did not answer within " + std::to_string(timeouts_.call.count()) + " ms");
            throw NetError(NetError::Kind::Closed, "closed the connection before its answer was complete");
        default:
            throw NetError(NetError::Kind::Other, "failed the request (" + httplib::to_string(error) + ")");
        }
    }

    const Endpoint server_;
    const NetTimeouts timeouts_;
    std::mutex mutex_;
    httplib::Client client_;
};

// A UDP socket, closed when it goes.
class UdpSocket {
public:
    // SOCK_CLOEXEC keeps the socket from being inherited across exec. A failed socket leaves fd_
    // negative, which discoverServers checks.
    UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::set<in_addr_t> broadcastAddresses() {
    // The set removes an interface broadcast address that repeats another. These two are always
    // present, so if getifaddrs fails they are the only targets.
    std::set<in_addr_t> addresses{htonl(INADDR_BROADCAST), htonl(0x7fffffffu)};   // 127.255.255.255: this machine
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // Interfaces that are down, not IPv4, or without a broadcast address are skipped.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            addresses.insert(reinterpret_cast<const sockaddr_in *>(i->ifa_broadaddr)->sin_addr.s_addr);
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const Endpoint &server, const NetTimeouts &timeouts) {
    return std::make_unique<HttplibClient>(server, timeouts);
}

std::vector<DiscoveryAnswer> discoverServers(std::chrono::milliseconds wait, int port) {
    UdpSocket socket;
    if (socket.fd() < 0) throw NetError(NetError::Kind::Other, std::string("cannot open a UDP socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    static const char kQuestion[] = "alpacadiscovery1";
    bool sent = false;
    for (in_addr_t address : broadcastAddresses()) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = address;
        // Some of them have no route here; the others are enough.
        if (::sendto(socket.fd(), kQuestion, sizeof kQuestion - 1, 0, reinterpret_cast<const sockaddr *>(&to),
                     sizeof to) >= 0)
            sent = true;
    }
    // errno here comes from the last sendto that failed.
    if (!sent) throw NetError(NetError::Kind::Other, std::string("cannot send the discovery broadcast: ") + std::strerror(errno));

    std::vector<DiscoveryAnswer> answers;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        // Each poll waits only for the time left, so gathering never runs past `wait`. A poll
        // time-out or error ends it, while an empty or unparsable datagram just waits again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{socket.fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        // recvfrom cuts a longer datagram at 1024 bytes.
        char buffer[1024];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(socket.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n <= 0) continue;
        const std::optional<int> alpacaPort = discoveryAnswerPort(buffer, static_cast<std::size_t>(n));
        if (!alpacaPort) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // The host is the datagram's source address, not anything in its text.
        addDiscoveryAnswer(answers, DiscoveryAnswer{text, *alpacaPort});
    }
    return answers;
}

}  // namespace alpaca_driver
