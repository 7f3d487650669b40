/*
 * Turns each GET or PUT on one Alpaca camera into a checked value or a platform::DispatchError. A
 * request goes out on calls_, or on images_ for the image, stamped with the client and transaction
 * numbers. Its answer then passes parse, which rejects a non-200 status, a body that is not JSON
 * or an answer without ErrorNumber, and turns a nonzero ErrorNumber into alpacaFailure; the typed
 * getters then check the Value's JSON type. Transport errors become netFailure with kNetFailure,
 * so callers can tell a silent server from a camera that refused. configuredDevices asks the
 * management API on a client of its own, without stamps.
 */
#include "alpaca_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/strings.h"

namespace alpaca_driver {
namespace {

using platform::DispatchError;
using platform::fromUtf8;

// Converts the millisecond count to seconds for messages; a CallTimeout of 30000 ms is shown as 30
// seconds.
std::wstring secondsText(std::chrono::milliseconds t) {
    return driver::numberText(static_cast<double>(t.count()) / 1000.0);
}

// The fallback text used by alpacaFailure when the server sent no message; numbers not listed get
// the generic sentence.
const char *meaning(int32_t number) {
    switch (number) {
    case kNotImplemented: return "The camera does not implement this member.";
    case kInvalidValue: return "The camera refused the value as invalid.";
    case 0x402: return "The value has not been set yet.";
    case kNotConnected: return "The camera is not connected.";
    case kInvalidOperation: return "The camera cannot do this now.";
    case 0x40C: return "The camera does not implement this action.";
    default: return "The camera reported an error.";
    }
}

// A short label that alpacaFailure puts after the hex number, so a message reads e.g. "(Alpaca
// error 0x400, not implemented, from ...)".
const char *errorName(int32_t number) {
    switch (number) {
    case kNotImplemented: return "not implemented";
    case kInvalidValue: return "invalid value";
    case 0x402: return "value not set";
    case kNotConnected: return "not connected";
    case kInvalidOperation: return "invalid operation";
    case 0x40C: return "action not implemented";
    default: return "driver error";
    }
}

// The number is printed as unsigned so a negative error number shows its 32-bit pattern rather
// than a minus sign.
std::string hex(int32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(number));
    return text;
}

// Leading and trailing blanks and line ends off a server's text, and not
// more than a line's worth of it.
std::string shortText(std::string text) {
    // Line ends and tabs become spaces first, so the trimming below also removes them and the
    // result stays on one line; inner spaces are kept.
    for (char &c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    size_t begin = text.find_first_not_of(' ');
    text = begin == std::string::npos ? "" : text.substr(begin);
    // Anything over 300 characters is cut to 300 and marked with "..." so a whole error page never
    // ends up in a failure message.
    if (text.size() > 300) text = text.substr(0, 300) + "...";
    return text;
}

// The id is drawn in 1..0x7fffffff, so it is never zero and always positive.
uint32_t randomClientId() {
    std::random_device device;
    return std::uniform_int_distribution<uint32_t>(1, 0x7fffffff)(device);
}

}  // namespace

DispatchError alpacaFailure(int32_t number, const std::string &message, const std::wstring &where) {
    const std::string text = shortText(message);
    // Numbers from 0x400 to 0xFFF are OR-ed into 0x80040000, so 0x401 gives 0x80040401; any other
    // number, including a negative one, gives E_FAIL.
    const HRESULT code = number >= 0x400 && number <= 0xFFF ? static_cast<HRESULT>(0x80040000u | static_cast<unsigned>(number))
                                                             : E_FAIL;
    // The server's text wins over the built-in meaning; the number, its label and the device place
    // are always appended.
    return DispatchError(fromUtf8(text.empty() ? meaning(number) : text) + L" (Alpaca error " + fromUtf8(hex(number)) +
                             L", " + fromUtf8(errorName(number)) + L", from " + where + L")",
                         code);
}

// Both clients get the same server and timeouts; base_ for device number 0 is "/api/v1/camera/0/".
AlpacaDevice::AlpacaDevice(const Settings &settings)
    : settings_(settings),
      base_("/api/v1/camera/" + std::to_string(settings.deviceNumber) + "/"),
      calls_(makeHttpClient(settings.server, settings.timeouts)),
      images_(makeHttpClient(settings.server, settings.timeouts)),
      clientId_(randomClientId()) {}

std::wstring AlpacaDevice::where() const {
    return L"camera " + std::to_wstring(settings_.deviceNumber) + L" at " + fromUtf8(settings_.server.text());
}

// The transaction number is pre-incremented on an atomic, so the first request carries 1 and
// concurrent calls on the two clients never share a number.
Fields AlpacaDevice::stamp(Fields fields) {
    fields.emplace_back("ClientID", std::to_string(clientId_));
    fields.emplace_back("ClientTransactionID", std::to_string(++transaction_));
    return fields;
}

DispatchError AlpacaDevice::netFailure(const std::string &member, const NetError &error) const {
    const std::wstring server = L"The Alpaca server at " + fromUtf8(settings_.server.text());
    const std::wstring asked = L" (asked for " + fromUtf8(member) + L" of camera " +
                               std::to_wstring(settings_.deviceNumber) + L")";
    // Every kind yields kNetFailure; only the wording differs, and only a timeout quotes the
    // configured call timeout.
    switch (error.kind()) {
    case NetError::Kind::Refused:
        return DispatchError(server + L" cannot be reached (connection refused or no such host)" + asked +
                             L": check that the server runs and that the driver's Host and Port name it.",
                             kNetFailure);
    case NetError::Kind::TimedOut:
        return DispatchError(server + L" did not answer in time" + asked + L": " + fromUtf8(error.what()) +
                             L". The server is stuck or the network is down; each call is given " +
                             secondsText(settings_.timeouts.call) + L" s (the driver's CallTimeout).",
                             kNetFailure);
    case NetError::Kind::Closed:
        return DispatchError(server + L" closed the connection before its answer was complete" + asked +
                             L": the server stopped or restarted.",
                             kNetFailure);
    default:
        return DispatchError(server + L" " + fromUtf8(error.what()) + asked + L".", kNetFailure);
    }
}

DispatchError AlpacaDevice::badAnswer(const std::string &member, const std::string &problem) const {
    return DispatchError(L"The Alpaca server at " + fromUtf8(settings_.server.text()) + L" sent an answer to " +
                         fromUtf8(member) + L" of camera " + std::to_wstring(settings_.deviceNumber) +
                         L" that is not an Alpaca answer: " + fromUtf8(problem) + L".");
}

DispatchError AlpacaDevice::httpFailure(const std::string &member, const HttpAnswer &answer) const {
    // The body is quoted only when its content type starts with "text/" or is absent, so a binary
    // or JSON body never lands in the message.
    const std::string text = answer.contentType.rfind("text/", 0) == 0 || answer.contentType.empty()
                                 ? shortText(answer.body)
                                 : std::string();
    return DispatchError(L"The Alpaca server at " + fromUtf8(settings_.server.text()) + L" refused the request for " +
                         fromUtf8(member) + L" of camera " + std::to_wstring(settings_.deviceNumber) + L" (HTTP " +
                         std::to_wstring(answer.status) + (text.empty() ? L"" : L": " + fromUtf8(text)) + L").",
                         static_cast<HRESULT>(0x80190000u + static_cast<uint32_t>(answer.status & 0xFFFF)));
}

nlohmann::json AlpacaDevice::parse(const std::string &member, const HttpAnswer &answer) {
    // The checks run from the outside in: HTTP status, valid JSON, object, integer ErrorNumber,
    // and only then the error's value.
    if (answer.status != 200) throw httpFailure(member, answer);
    nlohmann::json json = nlohmann::json::parse(answer.body, nullptr, false);
    if (json.is_discarded()) throw badAnswer(member, "it is not JSON");
    if (!json.is_object()) throw badAnswer(member, "it is not a JSON object");
    const auto number = json.find("ErrorNumber");
    if (number == json.end() || !number->is_number_integer()) throw badAnswer(member, "it has no ErrorNumber");
    const long long n = number->get<long long>();
    if (n != 0) {
        const auto message = json.find("ErrorMessage");
        // The number is clamped into int32 first, so a huge ErrorNumber still maps to a valid, if
        // extreme, error rather than wrapping.
        throw alpacaFailure(static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX)),
                            message != json.end() && message->is_string() ? message->get<std::string>() : "",
                            where());
    }
    return json;
}

nlohmann::json AlpacaDevice::get(const std::string &member) {
    HttpAnswer answer;
    try {
        // Only the transport call is inside the try, so a failure thrown by parse is never
        // relabelled as a network failure.
        answer = calls_->get(base_ + member, stamp({}), "application/json", BodyLimits{});
    } catch (const NetError &e) {
        throw netFailure(member, e);
    }
    nlohmann::json json = parse(member, answer);
    const auto value = json.find("Value");
    // A present but null Value passes here; the typed getters below reject it.
    if (value == json.end()) throw badAnswer(member, "it has no Value");
    return *value;
}

bool AlpacaDevice::getBool(const std::string &member) {
    const nlohmann::json v = get(member);
    if (!v.is_boolean()) throw badAnswer(member, "its Value is not true or false");
    return v.get<bool>();
}

int32_t AlpacaDevice::getInt(const std::string &member) {
    const nlohmann::json v = get(member);
    if (!v.is_number_integer()) throw badAnswer(member, "its Value is not a whole number");
    const long long n = v.get<long long>();
    // Out-of-range values are refused, not truncated, so a 64-bit answer never turns into a wrong
    // 32-bit one.
    if (n < INT32_MIN || n > INT32_MAX) throw badAnswer(member, "its Value is beyond the 32-bit range");
    return static_cast<int32_t>(n);
}

double AlpacaDevice::getDouble(const std::string &member) {
    const nlohmann::json v = get(member);
    // is_number also accepts integer JSON, so an answer of 5 reads as 5.0.
    if (!v.is_number()) throw badAnswer(member, "its Value is not a number");
    return v.get<double>();
}

std::string AlpacaDevice::getString(const std::string &member) {
    const nlohmann::json v = get(member);
    if (!v.is_string()) throw badAnswer(member, "its Value is not text");
    return v.get<std::string>();
}

void AlpacaDevice::put(const std::string &member, Fields fields) {
    HttpAnswer answer;
    try {
        answer = calls_->put(base_ + member, stamp(std::move(fields)));
    } catch (const NetError &e) {
        throw netFailure(member, e);
    }
    // The parsed answer is dropped; parse is called only for the failures it throws.
    parse(member, answer);
}

HttpAnswer AlpacaDevice::getImage(size_t maxBytes, std::string recycled) {
    // With imageBytes on, the binary form is preferred and JSON is still accepted at lower
    // quality, so a server without it answers in JSON.
    const std::string accept = settings_.imageBytes ? "application/imagebytes, application/json;q=0.5" : "application/json";
    try {
        // images_ is used rather than calls_, so a long download does not hold up other members'
        // calls.
        return images_->get(base_ + "imagearray", stamp({}), accept,
                            BodyLimits{maxBytes, settings_.minImageRate * 1e6}, std::move(recycled));
    } catch (const NetError &e) {
        throw netFailure("imagearray", e);
    }
}

std::vector<ConfiguredDevice> configuredDevices(const Endpoint &server, const NetTimeouts &timeouts) {
    const std::wstring at = L"The Alpaca server at " + fromUtf8(server.text());
    HttpAnswer answer;
    try {
        // A fresh client is made for this single request, so no AlpacaDevice is needed to call it.
        answer = makeHttpClient(server, timeouts)->get("/management/v1/configureddevices", {}, "application/json", BodyLimits{});
    } catch (const NetError &e) {
        throw DispatchError(at + L" " + fromUtf8(e.what()) + L" (asked for its devices).");
    }
    if (answer.status != 200)
        throw DispatchError(at + L" refused the list of its devices (HTTP " + std::to_wstring(answer.status) + L").");
    const nlohmann::json json = nlohmann::json::parse(answer.body, nullptr, false);
    const auto value = json.is_object() ? json.find("Value") : json.end();
    if (json.is_discarded() || !json.is_object() || value == json.end() || !value->is_array())
        throw DispatchError(at + L" sent a list of its devices that is not an Alpaca answer.");
    std::vector<ConfiguredDevice> devices;
    // Entries that are not objects or lack an integer DeviceNumber are skipped silently; missing
    // text fields become empty strings.
    for (const nlohmann::json &entry : *value) {
        if (!entry.is_object()) continue;
        ConfiguredDevice d;
        auto text = [&](const char *name) {
            const auto it = entry.find(name);
            return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        d.name = text("DeviceName");
        d.type = text("DeviceType");
        d.uniqueId = text("UniqueID");
        const auto number = entry.find("DeviceNumber");
        if (number == entry.end() || !number->is_number_integer()) continue;
        d.number = number->get<int>();
        devices.push_back(std::move(d));
    }
    return devices;
}

}  // namespace alpaca_driver
