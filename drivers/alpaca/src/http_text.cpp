#include "http_text.h"

#include <algorithm>
#include <cctype>

namespace alpaca_driver {

std::string lowerMediaType(const std::string &header) {
    std::string type = header.substr(0, header.find(';'));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

std::string formEncoded(const Fields &fields) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const auto &[name, value] : fields) {
        if (!text.empty()) text += '&';
        for (const std::string *part : {&name, &value}) {
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                    text += static_cast<char>(c);
                } else {
                    text += '%';
                    text += hex[c >> 4];
                    text += hex[c & 15];
                }
            }
            if (part == &name) text += '=';
        }
    }
    return text;
}

}  // namespace alpaca_driver
