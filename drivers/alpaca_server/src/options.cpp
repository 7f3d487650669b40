/*
 * Turns the command line into Options. CLI11 parses the flags and checks their ranges. Then
 * --listen is split at its last colon and both halves are checked here, each --allow address is
 * validated and rewritten in the form the server compares, and defaults fill what was left out.
 * Every failure prints its own message and returns std::nullopt with exitCode set: CLI11's code
 * for its errors and --help, or 2 for the checks made here. main then only has to return that
 * code.
 */
#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <iostream>

#include <CLI/CLI.hpp>

namespace alpaca_server {

namespace {

// Published as device 0 when no --device is given.
constexpr const char *kDefaultDevice = "VantrySim.Camera";

// The text --help prints above the option list; the usage example in the footer follows the list.
constexpr const char *kDescription =
    "vantry-alpaca: publishes camera drivers as Alpaca cameras (device API and management API over\n"
    "HTTP, discovery over UDP port 32227), so that imaging programs on other computers can use them.\n"
    "\n"
    "The protocol has no authentication and no encryption: whoever reaches the port can operate\n"
    "every published camera (expose, cool, guide, disconnect). It listens on 127.0.0.1 unless\n"
    "--listen says otherwise; on a network, limit the clients with --allow.";

// True only for an IPv4 address in a form inet_pton accepts, so host names and IPv6 addresses are
// refused.
bool validAddress(const std::string &text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The address as the server sees its clients' (dotted decimal, no zeros
// in front), so that the allow-list compares like with like.
std::string canonical(const std::string &text) {
    // Called only on text validAddress has already accepted, so inet_pton's result is not checked
    // here.
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    char out[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}

}  // namespace

std::optional<Options> parse_options(int argc, char **argv, int &exitCode) {
    Options o;
    CLI::App app(kDescription, "vantry-alpaca");
    std::string listen = "127.0.0.1:11111";
    std::vector<std::string> allow;
    bool noDiscovery = false;
    app.add_option("--listen", listen, "ADDR:PORT to serve HTTP on (default 127.0.0.1:11111; 0.0.0.0 for every "
                                       "interface, port 0 for any free port)");
    app.add_option("--device", o.devices, "ProgID of a camera driver to publish, as device 0, 1, ... in order "
                                          "(repeatable; default " + std::string(kDefaultDevice) + ")")
        ->take_all();
    // One --allow may name several addresses separated by commas.
    app.add_option("--allow", allow, "ADDR[,ADDR...]: only these client addresses may use the server and "
                                     "discovery (default: any that reaches it)")
        ->delimiter(',');
    app.add_flag("--no-discovery", noDiscovery, "do not answer discovery broadcasts");
    app.add_option("--discovery-port", o.discoveryPort, "UDP port of discovery (default 32227)")
        ->check(CLI::Range(1, 65535));
    app.add_option("--threads", o.threads, "requests served at once (default 8)")->check(CLI::Range(2, 256));
    app.footer("Publish a camera: register its driver (regsvr), give its settings (vantry-host profile), then\n"
               "  vantry-alpaca --device VantryIndi.Camera --listen 0.0.0.0:11111 --allow 192.168.1.20\n"
               "Stop it with Ctrl-C or SIGTERM: a running exposure is aborted and the cameras disconnected.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        exitCode = app.exit(e);
        return std::nullopt;
    }
    const std::size_t colon = listen.rfind(':');
    int port = -1;
    if (colon != std::string::npos) {
        const char *first = listen.data() + colon + 1, *last = listen.data() + listen.size();
        // A leading minus parses and is caught by the range test below; end != last refuses
        // trailing text such as "11111x".
        const auto [end, ec] = std::from_chars(first, last, port);
        if (ec != std::errc{} || end != last || first == last) port = -1;
    }
    if (colon == std::string::npos || port < 0 || port > 65535 || !validAddress(listen.substr(0, colon))) {
        std::cerr << "vantry-alpaca: --listen needs an IPv4 address and a port, as 127.0.0.1:11111; not \"" << listen
                  << "\"\n";
        exitCode = 2;
        return std::nullopt;
    }
    o.address = listen.substr(0, colon);
    o.port = port;
    for (const std::string &a : allow) {
        if (!validAddress(a)) {
            std::cerr << "vantry-alpaca: --allow takes IPv4 addresses; \"" << a << "\" is not one\n";
            exitCode = 2;
            return std::nullopt;
        }
        o.allowed.push_back(canonical(a));
    }
    o.discovery = !noDiscovery;
    // The default goes in only after parsing, so any --device replaces it instead of being added
    // to it.
    if (o.devices.empty()) o.devices.push_back(kDefaultDevice);
    exitCode = 0;
    return o;
}

}  // namespace alpaca_server
