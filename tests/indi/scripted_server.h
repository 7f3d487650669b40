// A stand-in INDI server on a loopback port, for devices the simulator
// cannot play: it sends its definitions once the client has spoken, and
// answers each request with the reply its script gives (or nothing).
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace inditest {

// The definitions of a camera whose driver regulates to any set-point it
// gets and has no cooler switch (no CCD_COOLER), found cooling to -5 C:
// 64 x 48 pixels, connected already.
std::string SwitchlessCoolerCamera(const std::string &device);

class ScriptedServer {
public:
    static constexpr const char *kHangUp = "(hang up)";
    // reply(request) gets each XML element the client sends and returns
    // what to send back (empty for nothing, kHangUp to close the
    // connection, as a server that goes away).
    ScriptedServer(int port, std::string definitions, std::function<std::string(const std::string &)> reply);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;
    bool Listening() const { return listener_ >= 0; }

private:
    void Serve();

    int listener_ = -1;
    int wake_[2] = {-1, -1};   // written to end Serve()
    std::string definitions_;
    std::function<std::string(const std::string &)> reply_;
    std::thread thread_;
};

}  // namespace inditest
