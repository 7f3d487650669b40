// One Alpaca device on one server, as the driver calls it: a member's value
// read with GET, a member set or a method called with PUT, each answer
// checked and its Alpaca error turned into the failure a client of the
// camera members gets, with the server's message.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net.h"
#include "platform/dispatch_object.h"
#include "settings.h"

namespace alpaca_driver {

// Alpaca error numbers the driver treats apart.
inline constexpr int32_t kNotImplemented = 0x400;
inline constexpr int32_t kInvalidValue = 0x401;
inline constexpr int32_t kNotConnected = 0x407;
inline constexpr int32_t kInvalidOperation = 0x40B;

// The codes of the driver's own failures: no answer from the server (the
// system's code for a connection that failed or timed out), and an HTTP
// status other than 200 (the system's HTTP status codes, 0x80190000 plus
// the status).
inline constexpr HRESULT kNetFailure = static_cast<HRESULT>(0x80072EFDu);
inline bool isHttpFailure(HRESULT code) { return (static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x80190000u; }

// The failure for an Alpaca error: the server's message (or what the number
// means, when it sent none), with the HRESULT the number stands for.
platform::DispatchError alpacaFailure(int32_t number, const std::string &message, const std::wstring &where);

// A failure that carries the Alpaca error number it came from.
struct AlpacaError {
    int32_t number;
    std::string message;
};

struct ConfiguredDevice {
    std::string name;
    std::string type;
    int number = 0;
    std::string uniqueId;
};

class AlpacaDevice {
public:
    AlpacaDevice(const Settings &settings);

    // "camera 0 at 127.0.0.1:11111"
    std::wstring where() const;
    const Settings &settings() const { return settings_; }

    // The Value of GET camera/N/member. Throws platform::DispatchError.
    nlohmann::json get(const std::string &member);
    bool getBool(const std::string &member);
    int32_t getInt(const std::string &member);
    double getDouble(const std::string &member);
    std::string getString(const std::string &member);
    // PUT camera/N/member with the fields. Throws platform::DispatchError.
    void put(const std::string &member, Fields fields = {});

    // GET camera/N/imagearray, in the binary form when the settings ask for
    // it: the answer as it came, at most maxBytes long, received into
    // `recycled` (see HttpClient::get).
    HttpAnswer getImage(size_t maxBytes, std::string recycled = {});
    // The failure for a transport error of `member`.
    platform::DispatchError netFailure(const std::string &member, const NetError &error) const;
    // The failure for an answer that is not what Alpaca answers.
    platform::DispatchError badAnswer(const std::string &member, const std::string &problem) const;
    // The failure for an HTTP status other than 200.
    platform::DispatchError httpFailure(const std::string &member, const HttpAnswer &answer) const;

private:
    Fields stamp(Fields fields);
    nlohmann::json parse(const std::string &member, const HttpAnswer &answer);

    const Settings settings_;
    const std::string base_;   // "/api/v1/camera/N/"
    std::unique_ptr<HttpClient> calls_;
    // Apart, so that a long download never holds up the other calls.
    std::unique_ptr<HttpClient> images_;
    const uint32_t clientId_;
    std::atomic<uint32_t> transaction_{0};
};

// The management API's list of the server's devices. Throws
// platform::DispatchError.
std::vector<ConfiguredDevice> configuredDevices(const Endpoint &server, const NetTimeouts &timeouts);

}  // namespace alpaca_driver
