// What every transport reads and writes alike: a Content-Type reduced to
// its media type, fields encoded as a query or form body, and the answers
// to the discovery broadcast.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "net.h"

namespace alpaca_driver {

// "Application/ImageBytes; charset=x" -> "application/imagebytes".
std::string lowerMediaType(const std::string &header);

// name=value&... with everything but unreserved characters percent-encoded.
std::string formEncoded(const Fields &fields);

// The Alpaca port a discovery answer names ({"AlpacaPort": N}), or nothing
// for a datagram that is not such an answer.
std::optional<int> discoveryAnswerPort(const char *data, std::size_t size);

// Adds an answer unless it is there already: a server reached through
// several broadcast addresses answers each.
void addDiscoveryAnswer(std::vector<DiscoveryAnswer> &answers, DiscoveryAnswer answer);

}  // namespace alpaca_driver
