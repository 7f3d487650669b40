/*
 * Answers discovery datagrams on a background thread. start() opens a UDP socket bound to every
 * interface and a wake pipe, then runs serve(). serve() polls both: a valid probe from an allowed
 * sender gets the JSON with the HTTP port, and a byte on the pipe ends the loop. stop() writes
 * that byte, joins the thread and closes every descriptor; the destructor calls it too.
 */
#include "discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <string_view>

#include "alpaca_protocol/protocol_names.h"

namespace alpaca_server {

DiscoveryResponder::DiscoveryResponder(std::string address, int httpPort,
                                       std::function<bool(const std::string &)> allows)
    : address_(std::move(address)), httpPort_(httpPort), allows_(std::move(allows)) {}

DiscoveryResponder::~DiscoveryResponder() { stop(); }

bool DiscoveryResponder::start(int port) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return false;
    const int on = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    // The pipe is made only after a successful bind. errno is saved because close() may change it,
    // so the caller sees the reason for the failure.
    if (::bind(socket_, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        const int saved = errno;
        ::close(socket_);
        socket_ = -1;
        errno = saved;
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

void DiscoveryResponder::stop() {
    if (thread_.joinable()) {
        const char byte = 0;
        // Any readable byte wakes poll(); the byte's value and the write's result are not used.
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    // Works after a failed start() or a second stop(): descriptors already at -1 are skipped.
    for (int *fd : {&socket_, &wake_[0], &wake_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void DiscoveryResponder::serve() {
    const std::string answer = "{\"" + std::string(alpaca::kDiscoveryPortField) + "\":" + std::to_string(httpPort_) + "}";
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A signal restarts the wait; any other poll() error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe, including a hang-up, ends the loop.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        char buffer[256];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        // A sender whose address is not IPv4-sized is ignored, as is an empty read.
        if (n <= 0 || fromLength != sizeof from) continue;
        // The message, exactly; anything else (longer, shorter) is ignored.
        if (std::string_view(buffer, static_cast<std::size_t>(n)) != alpaca::kDiscoveryMessage) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // A server on a loopback address answers only senders whose top address byte is 127, such
        // as 127.0.0.1.
        const bool loopbackServer = address_.rfind("127.", 0) == 0 || address_ == "localhost";
        if (loopbackServer && (ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
        if (!allows_(text)) continue;
        ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
    }
}

}  // namespace alpaca_server
