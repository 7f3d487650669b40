// The network on Windows: HTTP through the system's own client (WinHTTP),
// the discovery broadcast through a Winsock UDP socket. The Windows build's
// counterpart of net_posix.cpp, behind the same interface (net.h).
#include "net.h"
#include "http_text.h"

// winsock2.h before windows.h, which would otherwise pull in the old
// winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "owners/unique_resource.h"

namespace alpaca_driver {
namespace {

using Clock = std::chrono::steady_clock;

using UniqueInternet = platform::UniqueResource<platform::NullHandleTraits<HINTERNET, WinHttpCloseHandle>>;

// Describes a Winsock socket to UniqueResource: INVALID_SOCKET is the empty value and closesocket
// releases it.
struct SocketTraits {
    using Handle = SOCKET;
    static constexpr Handle invalid() noexcept { return INVALID_SOCKET; }
    static void close(Handle socket) noexcept { ::closesocket(socket); }
};
using UniqueSocket = platform::UniqueResource<SocketTraits>;

// Converts UTF-8 to UTF-16 in two passes. The first call, given no buffer, returns the length
// needed; the second fills a string of exactly that size. A failed conversion returns 0 and so
// gives an empty string instead of throwing.
std::wstring wide(const std::string &text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Converts UTF-16 back to UTF-8 with the same two-pass sizing as wide. A failure again gives an
// empty string.
std::string narrow(const std::wstring &text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The system's text for an error of WinHTTP (whose messages live in
// winhttp.dll) or of the system.
std::string systemText(DWORD error) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, FormatMessageW allocates the buffer itself, and it must
    // be released with LocalFree.
    wchar_t *buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = 0;
    // WinHTTP codes are looked up first in winhttp.dll's message table. GetModuleHandleW does not
    // load the DLL; it only finds it when it is already in the process.
    if (error >= WINHTTP_ERROR_BASE && error <= WINHTTP_ERROR_LAST) {
        if (HMODULE module = GetModuleHandleW(L"winhttp.dll"))
            n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_HMODULE, module, error, 0,
                               reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    }
    // The system table serves ordinary errors, and also WinHTTP codes whose lookup found no text.
    if (n == 0)
        n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                           nullptr);
    std::string text = n ? narrow(std::wstring(buffer, n)) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // Message texts end in a line break, so trailing whitespace is trimmed, and the number is
    // always appended. Example: error 5 gives "Access is denied. (5)". An error with no text gives
    // "error (N)".
    return (text.empty() ? "error" : text) + " (" + std::to_string(error) + ")";
}

DWORD milliseconds(std::chrono::milliseconds t) {
    // Clamps to 1..INT32_MAX. A zero or negative duration still gives 1 ms, and any result fits
    // the int casts in the constructor. Example: 0 ms gives 1, and 5000 ms stays 5000.
    return static_cast<DWORD>(std::clamp<long long>(t.count(), 1, 0x7fffffff));
}

// Holds one WinHTTP session and one connection target for a single server, both made in the
// constructor. get and put take mutex_ and go through exchange, which opens a new request handle
// for each call and turns every failure into a NetError.
class WinHttpClient final : public HttpClient {
public:
    WinHttpClient(const Endpoint &server, const NetTimeouts &timeouts) : timeouts_(timeouts) {
        // No proxy: an Alpaca server is on the local network, and the
        // user's proxy would only add a machine that may not reach it.
        session_.reset(WinHttpOpen(L"Vantry Alpaca client", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_) return;   // reported by the first request
        // The arguments are, in order, the resolve, connect, send and receive time-outs. Name
        // resolution and connecting get timeouts.connect; sending and receiving get timeouts.call.
        WinHttpSetTimeouts(session_.get(), static_cast<int>(milliseconds(timeouts.connect)),
                           static_cast<int>(milliseconds(timeouts.connect)),
                           static_cast<int>(milliseconds(timeouts.call)),
                           static_cast<int>(milliseconds(timeouts.call)));
        // WinHttpConnect opens no socket; it only records the host and port for later requests. If
        // it fails, connection_ stays empty, and exchange throws on its first check.
        connection_.reset(WinHttpConnect(session_.get(), wide(server.host).c_str(),
                                         static_cast<INTERNET_PORT>(server.port), 0));
    }

    HttpAnswer get(const std::string &path, const Fields &query, const std::string &accept,
                   const BodyLimits &limits, std::string recycled) override {
        // Calls on one client run one at a time because they share the session and connection
        // handles.
        std::lock_guard lock(mutex_);
        // The query string is added only when there are fields, so an empty query sends the path
        // alone.
        const std::string target = query.empty() ? path : path + "?" + formEncoded(query);
        return exchange(L"GET", target, "Accept: " + accept, std::string(), limits, std::move(recycled));
    }

    HttpAnswer put(const std::string &path, const Fields &form) override {
        std::lock_guard lock(mutex_);
        // The form fields travel in the body. The answer is read with default BodyLimits, and no
        // storage is recycled.
        return exchange(L"PUT", path, "Content-Type: application/x-www-form-urlencoded", formEncoded(form),
                        BodyLimits{}, std::string());
    }

private:
    HttpAnswer exchange(const wchar_t *verb, const std::string &target, const std::string &header,
                        const std::string &body, const BodyLimits &limits, std::string recycled) {
        // start is taken before any step, so fail can measure how long a failing connection took.
        const auto start = Clock::now();
        // fail is [[noreturn]], so each of these checks ends the call when it triggers.
        if (!connection_) fail(GetLastError(), Phase::Connecting, start);
        UniqueInternet request(WinHttpOpenRequest(connection_.get(), verb, wide(target).c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
        if (!request) fail(GetLastError(), Phase::Connecting, start);
        // A fresh connection per request: a server that restarted, or
        // closed an idle connection, never costs a failed call.
        DWORD features = WINHTTP_DISABLE_KEEP_ALIVE;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
        // The answer's head has a time-out of its own, 90 s unless set,
        // which the session's receive time-out does not change.
        DWORD answerWait = milliseconds(timeouts_.call);
        WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerWait, sizeof answerWait);
        const std::wstring headers = wide(header);
        // Sending connects first: a time-out there is the connection's.
        if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char *>(body.data()),
                                static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
            fail(GetLastError(), Phase::Connecting, start);
        if (!WinHttpReceiveResponse(request.get(), nullptr)) fail(GetLastError(), Phase::Answering, start);

        HttpAnswer answer;
        // The recycled string's capacity is reused for the body. clear drops its old contents but
        // keeps the allocation.
        answer.body = std::move(recycled);
        answer.body.clear();
        DWORD status = 0, size = sizeof status;
        // WINHTTP_QUERY_FLAG_NUMBER returns the status as a DWORD rather than as text.
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            fail(GetLastError(), Phase::Answering, start);
        answer.status = static_cast<int>(status);
        // headerText returns an empty string when the answer has no Content-Type.
        answer.contentType = lowerMediaType(headerText(request.get(), WINHTTP_QUERY_CONTENT_TYPE));

        // The deadline is counted from the start of the call, not from the first body byte. It is
        // extended by the announced size divided by minimumRate, taken as seconds. Example:
        // 8,000,000 bytes at 1,000,000 a second adds 8 s, so a 10 s call time-out becomes 18 s
        // after start.
        auto deadline = start + timeouts_.call;
        const std::string length = headerText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
        std::optional<unsigned long long> announced;
        if (!length.empty()) {
            announced = std::strtoull(length.c_str(), nullptr, 10);
            // An announced size above the limit is rejected before any body byte is read.
            if (*announced > limits.maxBytes)
                throw NetError(NetError::Kind::TooLarge, "announced a body of " + length + " bytes, more than the " +
                                                             std::to_string(limits.maxBytes) + " expected");
            answer.body.reserve(static_cast<size_t>(*announced));
            if (limits.minimumRate > 0)
                deadline += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(*announced) / limits.minimumRate));
        }
        // readBody enforces maxBytes as well, which covers answers that announce no length.
        readBody(request.get(), answer.body, limits.maxBytes, deadline, start);
        // WinHTTP may take a connection closed early for the body's end.
        if (announced && answer.body.size() < *announced)
            throw NetError(NetError::Kind::Closed, "closed the connection before its answer was complete");
        return answer;
    }

    // The body into `body`, each read given only the time left before
    // `deadline`, so that a server that trickles its answer is cut off.
    void readBody(HINTERNET request, std::string &body, size_t maxBytes, Clock::time_point deadline,
                  Clock::time_point start) {
        // A 64 KiB buffer on the stack, reused for every read.
        char buffer[64 * 1024];
        for (;;) {
            // The time left is recomputed before each read, and the receive time-out is set to it,
            // so no single read can run past the deadline. Example: with 17.2 s of an 18 s
            // deadline used, the read gets 800 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) throw NetError(NetError::Kind::TimedOut, "did not finish its answer in time");
            DWORD wait = milliseconds(left);
            WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
            DWORD got = 0;
            if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) {
                const DWORD error = GetLastError();
                // A time-out here is reported as an unfinished body instead of going through fail,
                // whose message would name only the call time-out.
                if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT)
                    throw NetError(NetError::Kind::TimedOut, "did not finish its answer in time");
                fail(error, Phase::Answering, start);
            }
            // A read of 0 bytes marks the end of the body.
            if (got == 0) return;
            // The check comes before the append, so the body never grows past maxBytes.
            if (body.size() + got > maxBytes)
                throw NetError(NetError::Kind::TooLarge,
                               "sent more than the " + std::to_string(maxBytes) + " bytes expected");
            body.append(buffer, got);
        }
    }

    // size is given and returned in bytes, hence the division by sizeof(wchar_t). A header that is
    // missing, or longer than 256 characters, makes the query fail and gives an empty string.
    static std::string headerText(HINTERNET request, DWORD which) {
        wchar_t buffer[256];
        DWORD size = sizeof buffer;
        if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size, WINHTTP_NO_HEADER_INDEX))
            return {};
        return narrow(std::wstring(buffer, size / sizeof(wchar_t)));
    }

    enum class Phase { Connecting, Answering };

    // Sorts a WinHTTP or socket error into a NetError kind. The time taken, measured against the
    // connect time-out, separates a slow failure from a quick refusal.
    [[noreturn]] void fail(DWORD error, Phase phase, Clock::time_point start) const {
        const auto took = Clock::now() - start;
        const std::string connectTimeout =
            "did not take the connection within " + std::to_string(timeouts_.connect.count()) + " ms";
        // Some WinHTTP implementations (Wine's) pass the socket's own error
        // through: those count as the WinHTTP errors they stand for.
        switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case WSAECONNREFUSED:
            // Example: with a 5000 ms connect time-out, a refusal after 5003 ms is reported as
            // TimedOut, while one after 40 ms is Refused.
            if (took >= timeouts_.connect) throw NetError(NetError::Kind::TimedOut, connectTimeout);
            throw NetError(NetError::Kind::Refused, "cannot be reached (connection refused or no such host)");
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            // The phase chooses whether the connect or the call time-out is named.
            if (phase == Phase::Connecting) throw NetError(NetError::Kind::TimedOut, connectTimeout);
            throw NetError(NetError::Kind::TimedOut,
                           "did not answer within " + std::to_string(timeouts_.call.count()) + " ms");
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            throw NetError(NetError::Kind::Closed, "closed the connection before its answer was complete");
        default:
            // Any other error keeps the system's own text and number in the message.
            throw NetError(NetError::Kind::Other, "failed the request (" + systemText(error) + ")");
        }
    }

    // The time-outs are copied, so the caller's struct need not outlive the client.
    const NetTimeouts timeouts_;
    std::mutex mutex_;
    // session_ is declared before connection_, so members are destroyed in reverse order: the
    // connection handle is closed before the session it belongs to.
    UniqueInternet session_;
    UniqueInternet connection_;
};

// Winsock for one scope: started and cleaned up in pairs, as it counts.
class WinsockScope {
public:
    WinsockScope() {
        WSADATA data;
        // status_ holds WSAStartup's result. Only a start that returned 0 is paired with
        // WSACleanup.
        status_ = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockScope() {
        if (status_ == 0) WSACleanup();
    }
    WinsockScope(const WinsockScope &) = delete;
    WinsockScope &operator=(const WinsockScope &) = delete;
    int status() const { return status_; }

private:
    int status_;
};

// The broadcast address of every IPv4 network this machine is on, and the
// general one; in network byte order.
std::set<ULONG> broadcastAddresses() {
    // The set removes duplicates, so two adapters on one network yield a single address.
    // INADDR_BROADCAST is 255.255.255.255.
    std::set<ULONG> addresses{htonl(INADDR_BROADCAST), htonl(0x7fffffffu)};   // 127.255.255.255: this machine
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses writes the size it needs into size. The loop
    // retries with that size up to three times, since adapters can change between calls.
    for (int tries = 0; tries < 3 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    // On any failure, only the two fixed addresses are used.
    if (result != NO_ERROR) return addresses;
    for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp) continue;
        for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next) {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const unsigned prefix = u->OnLinkPrefixLength;
            // A prefix of 0 would make every address a broadcast; 32 or more leaves no host bits.
            if (prefix == 0 || prefix >= 32) continue;
            const ULONG host = ntohl(reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr)->sin_addr.s_addr);
            addresses.insert(htonl(host | (0xffffffffu >> prefix)));
        }
    }
    return addresses;
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const Endpoint &server, const NetTimeouts &timeouts) {
    // A client whose session failed is still returned; its errors appear at the first request.
    return std::make_unique<WinHttpClient>(server, timeouts);
}

// Starts Winsock for the call and broadcasts the question to every address found. It then collects
// answers until `wait` has elapsed or select reports no more.
std::vector<DiscoveryAnswer> discoverServers(std::chrono::milliseconds wait, int port) {
    // winsock is declared before socket, so the socket is closed before WSACleanup runs.
    WinsockScope winsock;
    if (winsock.status() != 0)
        throw NetError(NetError::Kind::Other, "cannot start Winsock: " + systemText(static_cast<DWORD>(winsock.status())));
    UniqueSocket socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!socket)
        throw NetError(NetError::Kind::Other, "cannot open a UDP socket: " + systemText(static_cast<DWORD>(WSAGetLastError())));
    // Without SO_BROADCAST, sendto to a broadcast address is refused.
    const BOOL on = TRUE;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
    static const char kQuestion[] = "alpacadiscovery1";
    bool sent = false;
    for (ULONG address : broadcastAddresses()) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(port));
        to.sin_addr.s_addr = address;
        // Some of them have no route here; the others are enough.
        if (::sendto(socket.get(), kQuestion, sizeof kQuestion - 1, 0, reinterpret_cast<const sockaddr *>(&to),
                     sizeof to) != SOCKET_ERROR)
            sent = true;
    }
    // WSAGetLastError here reports the error of the last failed sendto.
    if (!sent)
        throw NetError(NetError::Kind::Other,
                       "cannot send the discovery broadcast: " + systemText(static_cast<DWORD>(WSAGetLastError())));

    std::vector<DiscoveryAnswer> answers;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket.get(), &readable);
        // Splits the milliseconds left into seconds and microseconds. Example: 1234 ms becomes 1 s
        // and 234000 µs.
        timeval timeout{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000 * 1000)};
        // Winsock ignores select's first argument. A time-out (0) and an error (-1) both end the
        // collection.
        if (::select(0, &readable, nullptr, nullptr, &timeout) <= 0) break;
        char buffer[1024];
        sockaddr_in from{};
        int fromLength = sizeof from;
        const int n = ::recvfrom(socket.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        // A failed or empty receive skips that datagram instead of ending the search.
        if (n <= 0) continue;
        const std::optional<int> alpacaPort = discoveryAnswerPort(buffer, static_cast<std::size_t>(n));
        // A datagram that yields no Alpaca port is ignored.
        if (!alpacaPort) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // Pairs the sender's address, as text, with the port the answer gave.
        addDiscoveryAnswer(answers, DiscoveryAnswer{text, *alpacaPort});
    }
    return answers;
}

}  // namespace alpaca_driver
