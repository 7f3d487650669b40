#include "text.h"

#include <cctype>

namespace indi_bridge {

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
