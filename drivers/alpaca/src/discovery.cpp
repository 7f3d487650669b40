/*
 * Turns discovery answers into a list of cameras. For each server that answered, its configured
 * devices are fetched and only the cameras are kept. A server whose device list fails adds its
 * description to `problems`, and the search goes on to the next server.
 */
#include "discovery.h"

#include "alpaca_device.h"
#include "platform/strings.h"

namespace alpaca_driver {

std::vector<FoundCamera> camerasOf(const Endpoint &server, const NetTimeouts &timeouts) {
    std::vector<FoundCamera> cameras;
    for (const ConfiguredDevice &d : configuredDevices(server, timeouts)) {
        // Only these two spellings count as cameras; "CAMERA" or any other casing is skipped.
        if (d.type != "Camera" && d.type != "camera") continue;
        cameras.push_back({server, d.number, d.name, d.uniqueId});
    }
    return cameras;
}

std::vector<FoundCamera> discoverCameras(std::chrono::milliseconds wait, const NetTimeouts &timeouts,
                                         std::vector<std::string> &problems, int port) {
    std::vector<FoundCamera> cameras;
    for (const DiscoveryAnswer &answer : discoverServers(wait, port)) {
        const Endpoint server{answer.address, answer.alpacaPort};
        try {
            // camerasOf builds its whole vector before anything is moved, so a server that throws
            // adds no cameras at all. Cameras gathered from earlier servers stay.
            for (FoundCamera &camera : camerasOf(server, timeouts)) cameras.push_back(std::move(camera));
        } catch (const platform::DispatchError &e) {
            problems.push_back(platform::toUtf8(e.description()));
        }
    }
    return cameras;
}

}  // namespace alpaca_driver
