// The camera members of the device API as the server publishes them: each
// URL name with the driver member it reads or writes, the type of its value,
// the request parameter a PUT carries, and what the server checks before it
// calls the driver. Pure data and parsing, without HTTP or a driver, so that
// the fuzzer and the tests reach it directly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace alpaca_server {

// How a value travels: as the driver's type in JSON.
enum class ValueKind { None, Bool, Int, Double, String, StringList };

// What the server does beyond reading or writing one driver member.
enum class Special {
    None,
    Connected,        // GET/PUT Connected through the device client's protocol
    Connect,
    Disconnect,
    Connecting,
    DeviceState,
    SupportedActions, // the driver's list; none when it has no such member
    CanFastReadout,   // false when the driver has no such member
    Action,
    Command,
    ImageArray,
    StartExposure,
    PulseGuide,
    AbortExposure,
    StopExposure,
};

// The capability a member needs (read from the driver before the call).
enum class Needs { Nothing, AbortExposure, StopExposure, PulseGuide, SetCcdTemperature, GetCoolerPower };

struct MemberSpec {
    std::string_view url;        // lower case, as the URL has it
    const wchar_t *driver;       // the driver's member, or null
    ValueKind get;               // None: no GET
    std::string_view parameter;  // the PUT's value parameter; empty: no value
    ValueKind put;               // None and no special: no PUT
    Special special = Special::None;
    bool needsConnection = true;
    Needs needs = Needs::Nothing;
};

// The member of this URL name, or null.
const MemberSpec *find_member(std::string_view url);
const std::vector<MemberSpec> &members();

// A request the server cannot understand: answered with HTTP 400 and this
// text.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request's parameters (query or form body), looked up without regard to
// the case of their names; the first of equal names counts.
class Parameters {
public:
    Parameters() = default;
    explicit Parameters(std::vector<std::pair<std::string, std::string>> items) : items_(std::move(items)) {}
    std::optional<std::string_view> find(std::string_view name) const;
    // ClientTransactionID and ClientID: 0 when absent or not a number of
    // 0 to 4294967295 (the protocol asks servers to be lenient here).
    uint32_t unsigned_or_zero(std::string_view name) const;
    // A required value: throws BadRequest when absent or not of the type.
    bool required_bool(std::string_view name) const;
    int32_t required_int(std::string_view name) const;
    double required_double(std::string_view name) const;
    std::string required_text(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Strict value parsers: the whole text, nothing around it.
std::optional<bool> parse_bool(std::string_view text);
std::optional<int32_t> parse_int(std::string_view text);
std::optional<double> parse_double(std::string_view text);  // finite only

// A PUT's value, parsed.
struct PutValue {
    bool boolean = false;
    int32_t integer = 0;
    double real = 0;
    std::string text;
};

// A request to a camera, decoded and checked as far as can be without the
// driver.
struct DeviceRequest {
    std::size_t device = 0;
    const MemberSpec *member = nullptr;
    bool put = false;
    PutValue value;     // the member's parameter
    PutValue second;    // StartExposure's Light, PulseGuide's Duration, a command's Raw
    uint32_t clientTransactionId = 0;
};

// Decodes "/api/v1/camera/<n>/<member>" with its method and parameters.
// Throws BadRequest for anything else: another device type, a device number
// not below deviceCount or not in plain decimal, an unknown member or one
// without this method, a missing or malformed parameter.
DeviceRequest decode_device_request(std::string_view method, std::string_view path, const Parameters &parameters,
                                    std::size_t deviceCount);

}  // namespace alpaca_server
