// The library's one entry point besides the four of every driver: the
// Alpaca cameras that answer discovery, for `vantry-host profile
// VantryAlpaca.Camera --discover`, which loads the library and calls it.
#include <cstring>
#include <string>

#include "discovery.h"
#include "platform/types.h"

// Writes one line per camera, "host:port<TAB>device number<TAB>name", and
// after them one line per server that failed, "!<TAB>reason", into `text`
// (at most `size` bytes with the closing zero), waiting `waitMs` for
// answers. Returns the length the whole list needs (without the zero), or
// -1 when no broadcast could be sent, with the reason in `text`.
PLATFORM_EXTERN_C PLATFORM_API int VantryAlpacaDiscoverCameras(int waitMs, char *text, int size) {
    std::string list;
    int result;
    try {
        std::vector<std::string> problems;
        const auto cameras = alpaca_driver::discoverCameras(std::chrono::milliseconds(waitMs),
                                                            alpaca_driver::NetTimeouts{}, problems);
        for (const auto &c : cameras)
            list += c.server.text() + "\t" + std::to_string(c.deviceNumber) + "\t" + c.name + "\n";
        for (const auto &p : problems) list += "!\t" + p + "\n";
        result = static_cast<int>(list.size());
    } catch (const std::exception &e) {
        list = e.what();
        result = -1;
    }
    if (text && size > 0) {
        const size_t n = std::min(list.size(), static_cast<size_t>(size - 1));
        std::memcpy(text, list.data(), n);
        text[n] = '\0';
    }
    return result;
}
