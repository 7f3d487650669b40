#include "settings.h"

#include <algorithm>
#include <cctype>

namespace indi_bridge {
namespace {

constexpr const char *kHost = "Host";
constexpr const char *kPort = "Port";
constexpr const char *kDevice = "Device";
constexpr const char *kHasShutter = "HasShutter";
constexpr const char *kSetPoint = "SetPoint";
constexpr const char *kSetPointDevice = "SetPointDevice";

std::string trim(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

bool validPort(long long port) { return port >= 1 && port <= 65535; }

}  // namespace

driver::Profile cameraProfile() { return driver::Profile("Camera", kProgId); }

Settings loadSettings(const driver::Profile &profile) {
    Settings settings;
    std::string host = trim(profile.readString(kHost, settings.server.host));
    if (!host.empty()) settings.server.host = host;
    long long port = profile.readInteger(kPort, settings.server.port);
    if (validPort(port)) settings.server.port = static_cast<int>(port);
    settings.device = trim(profile.readString(kDevice, ""));
    settings.hasShutter = profile.readBool(kHasShutter, settings.hasShutter);
    return settings;
}

LSTATUS storeSettings(const driver::Profile &profile, const Settings &settings) {
    LSTATUS status = profile.writeString(kHost, settings.server.host);
    if (status == ERROR_SUCCESS) status = profile.writeInteger(kPort, settings.server.port);
    if (status == ERROR_SUCCESS) status = profile.writeString(kDevice, settings.device);
    if (status == ERROR_SUCCESS) status = profile.writeBool(kHasShutter, settings.hasShutter);
    return status;
}

std::optional<double> loadSetPoint(const driver::Profile &profile, const std::string &device) {
    if (profile.readString(kSetPointDevice, "") != device) return std::nullopt;
    const auto text = profile.readText(kSetPoint);
    return text ? driver::parseReal(*text) : std::nullopt;
}

LSTATUS storeSetPoint(const driver::Profile &profile, const std::string &device, double celsius) {
    LSTATUS status = profile.writeReal(kSetPoint, celsius);
    if (status == ERROR_SUCCESS) status = profile.writeString(kSetPointDevice, device);
    return status;
}

std::optional<ServerAddress> parseServer(const std::string &text, std::string &problem) {
    const std::string t = trim(text);
    ServerAddress address;
    std::string host = t;
    // A bare IPv6 address has colons of its own; it takes its port in
    // brackets: "[::1]:7624".
    if (!t.empty() && t.front() == '[') {
        const size_t close = t.find(']');
        if (close == std::string::npos) {
            problem = "The address \"" + t + "\" lacks its closing bracket.";
            return std::nullopt;
        }
        host = t.substr(1, close - 1);
        const std::string rest = t.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                problem = "Write the server as host:port, for example 127.0.0.1:7624.";
                return std::nullopt;
            }
            auto port = driver::parseInteger(rest.substr(1));
            if (!port || !validPort(*port)) {
                problem = "The port must be a whole number between 1 and 65535.";
                return std::nullopt;
            }
            address.port = static_cast<int>(*port);
        }
    } else if (std::count(t.begin(), t.end(), ':') == 1) {
        const size_t colon = t.find(':');
        host = trim(t.substr(0, colon));
        auto port = driver::parseInteger(t.substr(colon + 1));
        if (!port || !validPort(*port)) {
            problem = "The port must be a whole number between 1 and 65535.";
            return std::nullopt;
        }
        address.port = static_cast<int>(*port);
    }
    if (host.empty() || std::any_of(host.begin(), host.end(), [](unsigned char c) { return std::isspace(c); })) {
        problem = "Give the INDI server as host:port, for example 127.0.0.1:7624.";
        return std::nullopt;
    }
    address.host = host;
    return address;
}

}  // namespace indi_bridge
