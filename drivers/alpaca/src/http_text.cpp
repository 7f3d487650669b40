/*
 * Text work shared by the transports. A Content-Type header is cut to its lower-case media type.
 * Fields are percent-encoded into name=value pairs joined by '&'. A discovery datagram is parsed
 * for its Alpaca port, and answers are gathered without repeats.
 */
#include "http_text.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace alpaca_driver {

std::string lowerMediaType(const std::string &header) {
    // With no ';', find gives npos and substr keeps the whole header. Only trailing space is
    // trimmed; leading space stays.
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
        // Name and value go through the same encoder, and the address comparison adds '=' after
        // the name only. For {"a b", "1/2"} the text is a%20b=1%2F2.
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

std::optional<int> discoveryAnswerPort(const char *data, std::size_t size) {
    // Parsing without exceptions turns a malformed datagram into a discarded value instead of a
    // throw, so stray traffic on the port is simply skipped.
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto portField = json.find("AlpacaPort");
    if (portField == json.end() || !portField->is_number_integer()) return std::nullopt;
    const long long alpacaPort = portField->get<long long>();
    // A port of 0, a negative one or one above 65535 counts as no answer.
    if (alpacaPort < 1 || alpacaPort > 65535) return std::nullopt;
    return static_cast<int>(alpacaPort);
}

void addDiscoveryAnswer(std::vector<DiscoveryAnswer> &answers, DiscoveryAnswer answer) {
    // A linear search over the answers so far. Address and port decide together, so one host that
    // names two ports is kept twice.
    const bool seen = std::any_of(answers.begin(), answers.end(), [&](const DiscoveryAnswer &a) {
        return a.address == answer.address && a.alpacaPort == answer.alpacaPort;
    });
    if (!seen) answers.push_back(std::move(answer));
}

}  // namespace alpaca_driver
