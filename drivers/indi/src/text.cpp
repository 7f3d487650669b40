#include "text.h"

#include <cctype>

#include "driver_common/profile.h"
#include "platform/strings.h"

namespace indi_bridge {

std::wstring widen(const std::string &utf8) {
    std::wstring wide = platform::fromUtf8(utf8);
    // A device may send bytes that are not UTF-8; its message still reads
    // better byte by byte than not at all.
    if (wide.empty() && !utf8.empty()) return std::wstring(utf8.begin(), utf8.end());
    return wide;
}

std::string narrow(const std::wstring &wide) { return platform::toUtf8(wide); }

std::wstring number(double value) { return platform::fromUtf8(driver::formatReal(value)); }

std::string withoutTimestamp(const std::string &message) {
    // INDI stamps messages "YYYY-MM-DDTHH:MM:SS: "; anything else is kept.
    const std::string pattern = "dddd-dd-ddTdd:dd:dd: ";
    if (message.size() < pattern.size()) return message;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        if (pattern[i] == 'd' ? !std::isdigit(c) : c != static_cast<unsigned char>(pattern[i])) return message;
    }
    return message.substr(pattern.size());
}

}  // namespace indi_bridge
