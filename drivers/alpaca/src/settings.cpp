/*
 * Reads the driver's settings from its profile and writes some of them back. Each value read is
 * checked on its own, and one that is missing or out of range keeps the default already in a fresh
 * Settings. Time-outs are stored as seconds and become milliseconds here. storeSettings writes
 * only the server and the device number.
 */
#include "settings.h"

#include <cctype>
#include <cmath>

namespace alpaca_driver {
namespace {

constexpr const char *kHost = "Host";
constexpr const char *kPort = "Port";
constexpr const char *kDeviceNumber = "DeviceNumber";
constexpr const char *kConnectTimeout = "ConnectTimeout";
constexpr const char *kCallTimeout = "CallTimeout";
constexpr const char *kMinImageRate = "MinImageRate";
constexpr const char *kImageBytes = "ImageBytes";

std::string trim(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Seconds between 0.1 and an hour, else the fallback.
std::chrono::milliseconds seconds(const driver::Profile &profile, const char *name, std::chrono::milliseconds fallback) {
    // A missing value reads as -1, which is out of range, so the fallback applies. The negated
    // test also sends NaN to the fallback. Example: 2.5 becomes lround(2500.0), so 2500 ms, while
    // 0.05 keeps the fallback.
    const double value = profile.readReal(name, -1);
    if (!(value >= 0.1 && value <= 3600)) return fallback;
    return std::chrono::milliseconds(static_cast<long long>(std::lround(value * 1000)));
}

}  // namespace

driver::Profile cameraProfile() { return driver::Profile("Camera", kProgId); }

Settings loadSettings(const driver::Profile &profile) {
    Settings s;
    const std::string host = trim(profile.readString(kHost, s.server.host));
    // A blank or whitespace-only host keeps the default rather than storing an empty name.
    if (!host.empty()) s.server.host = host;
    const long long port = profile.readInteger(kPort, s.server.port);
    // The default is also the value read when Port is absent, so the range check only ever rejects
    // a stored value.
    if (port >= 1 && port <= 65535) s.server.port = static_cast<int>(port);
    const long long device = profile.readInteger(kDeviceNumber, s.deviceNumber);
    // The upper bound is INT32_MAX, so the cast to int cannot overflow.
    if (device >= 0 && device <= 2147483647LL) s.deviceNumber = static_cast<int>(device);
    s.timeouts.connect = seconds(profile, kConnectTimeout, s.timeouts.connect);
    s.timeouts.call = seconds(profile, kCallTimeout, s.timeouts.call);
    const double rate = profile.readReal(kMinImageRate, s.minImageRate);
    // Example: 0.005 is below 0.01, so the default 1.0 stays.
    if (rate >= 0.01 && rate <= 100000) s.minImageRate = rate;
    s.imageBytes = profile.readBool(kImageBytes, s.imageBytes);
    return s;
}

// Writes stop at the first failure, which is returned. Time-outs, MinImageRate and ImageBytes are
// never written here.
LSTATUS storeSettings(const driver::Profile &profile, const Settings &s) {
    LSTATUS status = profile.writeString(kHost, s.server.host);
    if (status == ERROR_SUCCESS) status = profile.writeInteger(kPort, s.server.port);
    if (status == ERROR_SUCCESS) status = profile.writeInteger(kDeviceNumber, s.deviceNumber);
    return status;
}

}  // namespace alpaca_driver
