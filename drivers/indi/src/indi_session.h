// One connection to an INDI server through libindi's client.
//
// libindi delivers everything on a thread of its own. The session copies
// what arrives into a SessionState under its mutex and wakes every waiter;
// callers read the copy with inspect() and wait for a condition with
// waitUntil(), always with a deadline. Requests go out as property vectors
// of the session's own making, so libindi's objects are never touched
// outside its thread.
//
// A server that goes away (closed, killed, unreachable) marks the state
// serverLost and wakes every waiter: nothing blocks on a dead server.
//
// Images: libindi keeps its list of image (BLOB) modes unguarded and reads
// it on its own thread, so the mode is set from that thread, from within a
// notification, as soon as the camera's device shows up. Until then the
// server sends this client no images at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "snapshot.h"

namespace indi_bridge {

struct ServerAddress {
    std::string host = "127.0.0.1";
    int port = 7624;
    // "host:port", as error messages and the setup dialog show it.
    std::string text() const { return host + ":" + std::to_string(port); }
};

enum class WaitResult { Done, TimedOut, ServerLost };

class IndiSession {
public:
    using Clock = std::chrono::steady_clock;

    // Which device's images to receive: none, the named device, or the
    // first CCD device the server offers.
    struct Images {
        bool wanted = false;
        std::string device;
    };
    static Images noImages() { return {}; }
    static Images imagesOf(std::string device) { return {true, std::move(device)}; }
    static Images imagesOfFirstCamera() { return {true, ""}; }

    // Connects, waiting at most `timeout`. Throws platform::DispatchError
    // naming the server when it cannot be reached.
    IndiSession(const ServerAddress &address, std::chrono::milliseconds timeout, Images images = noImages());
    // Closes the connection; libindi's thread has ended when this returns.
    ~IndiSession();
    IndiSession(const IndiSession &) = delete;
    IndiSession &operator=(const IndiSession &) = delete;

    const ServerAddress &address() const { return address_; }

    // Runs read(state) under the lock and returns what it returns.
    template <typename Read>
    auto inspect(Read &&read) const {
        std::lock_guard lock(mutex_);
        return read(static_cast<const SessionState &>(state_));
    }

    // Waits until done(state) holds (Done), the server goes away
    // (ServerLost), or the deadline passes (TimedOut). done runs under the
    // lock and must not block.
    WaitResult waitUntil(Clock::time_point deadline, const std::function<bool(const SessionState &)> &done) const;

    // Requests. Each throws platform::DispatchError once the server is gone.
    void sendNumbers(const std::string &device, const std::string &property,
                     const std::vector<std::pair<std::string, double>> &values);
    void sendSwitches(const std::string &device, const std::string &property,
                      const std::vector<std::pair<std::string, bool>> &values);

    // "The INDI server at host:port closed the connection: ..."
    std::wstring serverLostMessage() const;
    std::wstring unreachableMessage() const;

private:
    class Client;
    friend class Client;

    template <typename Change>
    void change(Change &&apply);
    void requireServer() const;
    // On libindi's thread: asks for the camera's images once it is known.
    void enableImagesIfDue();

    const ServerAddress address_;
    const Images images_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    SessionState state_;
    std::mutex sendMutex_;   // one request on the wire at a time
    bool closing_ = false;   // guarded by sendMutex_: nothing more is sent
    std::unique_ptr<Client> client_;
};

}  // namespace indi_bridge
