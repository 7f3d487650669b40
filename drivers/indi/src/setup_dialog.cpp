#include "setup_dialog.h"

#include <algorithm>

#include "platform/dialogs.h"
#include "platform/dispatch_object.h"
#include "platform/strings.h"

namespace indi_bridge {
namespace {

constexpr const char *kTitle = "INDI Camera (Vantry bridge) Setup";
// After this many unusable answers in a row the dialog gives up, so that an
// unattended prompt can never loop for ever.
constexpr int kMaxAttempts = 5;
// Devices come in one after another right after connecting; once a camera
// has shown up, a moment more lets the others of the same server arrive.
constexpr auto kLateDevices = std::chrono::milliseconds(300);

bool askServer(ServerAddress &server) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        char answer[256] = {};
        if (!PlatformPromptText(kTitle, "INDI server (host:port)", server.text().c_str(), answer, sizeof answer))
            return false;
        std::string problem;
        if (auto parsed = parseServer(answer, problem)) {
            server = *parsed;
            return true;
        }
        MessageBoxA(nullptr, problem.c_str(), kTitle, MB_OK | MB_ICONERROR);
    }
    return false;
}

}  // namespace

std::vector<std::string> listCcdDevices(const ServerAddress &server, std::chrono::milliseconds timeout) {
    IndiSession session(server, timeout);
    const auto deadline = IndiSession::Clock::now() + timeout;
    auto found = session.waitUntil(deadline, [](const SessionState &s) { return !s.ccdDevices().empty(); });
    if (found == WaitResult::Done)
        session.waitUntil(std::min(deadline, IndiSession::Clock::now() + kLateDevices),
                          [](const SessionState &s) { return s.serverLost; });
    return session.inspect([](const SessionState &s) { return s.ccdDevices(); });
}

bool editSettings(Settings &current) {
    Settings edited = current;
    if (!askServer(edited.server)) return false;

    std::vector<std::string> devices;
    try {
        devices = listCcdDevices(edited.server, std::chrono::seconds(3));
    } catch (const platform::DispatchError &e) {
        const std::string text = platform::toUtf8(e.description()) +
                                 "\n\nThe server is kept; open the setup again to choose the camera once it runs.";
        MessageBoxA(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONWARNING);
        current = edited;
        return true;
    }
    if (devices.empty()) {
        const std::string text = "The INDI server at " + edited.server.text() +
                                 " offers no CCD camera. Start indiserver with the camera's driver (for example "
                                 "\"indiserver indi_simulator_ccd\"), then open the setup again.";
        MessageBoxA(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONWARNING);
        current = edited;
        return true;
    }

    std::vector<LPCSTR> items;
    for (const std::string &name : devices) items.push_back(name.c_str());
    auto it = std::find(devices.begin(), devices.end(), edited.device);
    // No device chosen yet means the first camera, which is what is offered.
    const int preselected = it == devices.end() ? 0 : static_cast<int>(it - devices.begin());
    const std::string title = "INDI camera on " + edited.server.text();
    const int choice = PlatformChooseFromList(title.c_str(), items.data(), static_cast<int>(items.size()), preselected);
    if (choice < 0 || choice >= static_cast<int>(devices.size())) return false;
    edited.device = devices[static_cast<size_t>(choice)];
    current = edited;
    return true;
}

}  // namespace indi_bridge
