// The names both ends of the protocol agree on: the JSON envelope of every
// response, the request parameters every call carries, the media types, the
// URL layout and the discovery exchange.
#pragma once

#include <cstdint>
#include <string_view>

namespace alpaca {

// The JSON response envelope.
inline constexpr std::string_view kValue = "Value";
inline constexpr std::string_view kClientTransactionId = "ClientTransactionID";
inline constexpr std::string_view kServerTransactionId = "ServerTransactionID";
inline constexpr std::string_view kErrorNumber = "ErrorNumber";
inline constexpr std::string_view kErrorMessage = "ErrorMessage";

// Parameters every request may carry (names compared case-insensitively by
// the server).
inline constexpr std::string_view kClientId = "ClientID";

// Media types.
inline constexpr std::string_view kImageBytesMediaType = "application/imagebytes";
inline constexpr std::string_view kJsonMediaType = "application/json";

// URLs: /api/v1/<device type>/<device number>/<member>, lower case, and the
// management API under /management.
inline constexpr std::string_view kDeviceApiPrefix = "/api/v1/";
inline constexpr std::string_view kManagementPrefix = "/management/";
inline constexpr int32_t kInterfaceVersionCamera = 4;

// Discovery: a UDP datagram holding exactly this text, broadcast to this
// port, is answered with {"AlpacaPort": <the HTTP port>}.
inline constexpr std::string_view kDiscoveryMessage = "alpacadiscovery1";
inline constexpr uint16_t kDiscoveryPort = 32227;
inline constexpr std::string_view kDiscoveryPortField = "AlpacaPort";

}  // namespace alpaca
