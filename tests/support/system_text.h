// The text the system gives for a status (FormatMessage), which is what the
// plug-in shows for a failure that came without a description of its own.
// Systems word these differently (Wine's texts are not Windows'), so the
// tests compare with the system's text rather than a fixed string.
#pragma once

#include <string>

#include "platform/platform.h"

namespace fake {

// The system's text for status, as FormatMessage gives it (line end
// included), or "Unknown exception", which the plug-in shows when the
// system has none.
std::string SystemText(HRESULT status);

}  // namespace fake
