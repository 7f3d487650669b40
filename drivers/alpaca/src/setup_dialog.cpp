/*
 * Parses a typed server address and runs the setup as a short loop of text prompts. A blank answer
 * searches the network for cameras. Typed text is parsed as an address and that server's cameras
 * are listed. Either way, the last step offers a list to choose from. editSettings works on a copy
 * and writes it back to `current` only when a camera is chosen, or when a typed server is kept
 * even though its cameras could not be listed.
 */
#include "setup_dialog.h"

#include <algorithm>
#include <cctype>

#include "discovery.h"
#include "platform/dialogs.h"
#include "platform/dispatch_object.h"
#include "platform/strings.h"

namespace alpaca_driver {
namespace {

constexpr const char *kTitle = "Alpaca Camera (Vantry client) Setup";
// After this many unusable answers in a row the dialog gives up, so that an
// unattended prompt can never loop for ever.
constexpr int kMaxAttempts = 5;
constexpr auto kDiscoveryWait = std::chrono::milliseconds(1500);

std::string trim(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Only a whole number from 1 to 65535 is a port. Text that parseInteger rejects, such as "80a",
// gives nullopt.
std::optional<int> portOf(const std::string &text) {
    const auto port = driver::parseInteger(text);
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    return static_cast<int>(*port);
}

// warn shows a modal box with no owner window and returns once it is dismissed.
void warn(const std::string &text) { MessageBoxA(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONWARNING); }

}  // namespace

// There are three forms. A leading '[' takes the host up to ']', and only ":port" may follow it.
// Exactly one colon splits host and port. Any other text, including a bare IPv6 address such as
// "::1" with its several colons, is the whole host with defaultPort. Examples: "[::1]:8080" gives
// ::1 and 8080; "pi.local" gives defaultPort; "host:" fails on its port.
std::optional<Endpoint> parseServer(const std::string &text, int defaultPort, std::string &problem) {
    const std::string t = trim(text);
    Endpoint e;
    e.port = defaultPort;
    std::string host = t;
    if (!t.empty() && t.front() == '[') {
        const size_t close = t.find(']');
        if (close == std::string::npos) {
            problem = "The address \"" + t + "\" lacks its closing bracket.";
            return std::nullopt;
        }
        host = t.substr(1, close - 1);
        const std::string rest = t.substr(close + 1);
        if (!rest.empty()) {
            // Anything after ']' that is not ":" followed by a valid port fails. For example,
            // "[::1]80" fails.
            const auto port = rest.front() == ':' ? portOf(rest.substr(1)) : std::nullopt;
            if (!port) {
                problem = "The port must be a whole number between 1 and 65535.";
                return std::nullopt;
            }
            e.port = *port;
        }
    } else if (std::count(t.begin(), t.end(), ':') == 1) {
        const size_t colon = t.find(':');
        host = trim(t.substr(0, colon));
        const auto port = portOf(t.substr(colon + 1));
        if (!port) {
            problem = "The port must be a whole number between 1 and 65535.";
            return std::nullopt;
        }
        e.port = *port;
    }
    // Spaces inside the host, or control characters, make the text no address. An empty host, as
    // from "[]" or ":80", fails the same way.
    if (host.empty() || std::any_of(host.begin(), host.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; })) {
        problem = "Give the Alpaca server as host:port, for example 127.0.0.1:11111.";
        return std::nullopt;
    }
    e.host = host;
    return e;
}

bool editSettings(Settings &current) {
    Settings edited = current;
    std::vector<FoundCamera> cameras;
    bool asked = false;
    // The loop ends once a list of cameras is in hand, or after kMaxAttempts answers that led
    // nowhere.
    for (int attempt = 0; attempt < kMaxAttempts && !asked; ++attempt) {
        char answer[256] = {};
        // Cancelling the prompt returns false at once, and `current` is left untouched.
        if (!PlatformPromptText(kTitle, "Alpaca server (host:port; empty: search the network)",
                                edited.server.text().c_str(), answer, sizeof answer))
            return false;
        if (trim(answer).empty()) {
            std::vector<std::string> problems;
            try {
                cameras = discoverCameras(kDiscoveryWait, edited.timeouts, problems);
            } catch (const std::exception &e) {
                warn(std::string("The search for Alpaca servers failed: ") + e.what());
                // Each failed search uses one of the kMaxAttempts.
                continue;
            }
            if (cameras.empty()) {
                warn("No Alpaca camera answered the search. Give the server's address instead.");
                continue;
            }
            asked = true;
            break;
        }
        std::string problem;
        const auto server = parseServer(answer, edited.server.port, problem);
        if (!server) {
            MessageBoxA(nullptr, problem.c_str(), kTitle, MB_OK | MB_ICONERROR);
            continue;
        }
        edited.server = *server;
        try {
            cameras = camerasOf(edited.server, edited.timeouts);
        } catch (const platform::DispatchError &e) {
            warn(platform::toUtf8(e.description()) + "\n\nThe server is kept; open the setup again to choose the camera.");
            current = edited;
            return true;
        }
        if (cameras.empty()) {
            warn("The Alpaca server at " + edited.server.text() + " offers no camera. The server is kept.");
            current = edited;
            return true;
        }
        asked = true;
    }
    if (!asked) return false;

    std::vector<std::string> labels;
    int preselected = 0;
    // The entry matching the current server and device number is preselected. If none matches, the
    // first entry is.
    for (const FoundCamera &c : cameras) {
        if (c.server.host == edited.server.host && c.server.port == edited.server.port &&
            c.deviceNumber == edited.deviceNumber)
            preselected = static_cast<int>(labels.size());
        labels.push_back(c.name + " (camera " + std::to_string(c.deviceNumber) + " at " + c.server.text() + ")");
    }
    std::vector<LPCSTR> items;
    // The pointers in items point into labels, which must stay unchanged until the chooser
    // returns.
    for (const std::string &label : labels) items.push_back(label.c_str());
    const int choice = PlatformChooseFromList("Alpaca camera", items.data(), static_cast<int>(items.size()), preselected);
    // A choice outside the list, such as a negative value from a cancelled chooser, returns false
    // without saving.
    if (choice < 0 || choice >= static_cast<int>(cameras.size())) return false;
    edited.server = cameras[static_cast<size_t>(choice)].server;
    edited.deviceNumber = cameras[static_cast<size_t>(choice)].deviceNumber;
    current = edited;
    return true;
}

}  // namespace alpaca_driver
