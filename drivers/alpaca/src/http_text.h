// The bits of HTTP text that every transport needs alike: a Content-Type
// reduced to its media type, and fields encoded as a query or form body.
#pragma once

#include <string>

#include "net.h"

namespace alpaca_driver {

// "Application/ImageBytes; charset=x" -> "application/imagebytes".
std::string lowerMediaType(const std::string &header);

// name=value&... with everything but unreserved characters percent-encoded.
std::string formEncoded(const Fields &fields);

}  // namespace alpaca_driver
