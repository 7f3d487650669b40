#include "results.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

#include "driver_settings.h"
#include "registry.h"
#include "vantry/cam_api.h"

namespace host {

namespace {
std::atomic<bool> errorShown{false};
std::mutex reasonMutex;
std::string driverReason;   // guarded by reasonMutex

constexpr std::string_view kDriverFailurePrefix = "ASCOM Interface Exception: ";

// The driver's own first sentence out of the plug-in's error box, as the
// middle of a sentence: "the INDI server at 127.0.0.1:7624 closed the
// connection". Empty when the box is not a driver's failure.
std::string ReasonOf(std::string_view text) {
    if (text.substr(0, kDriverFailurePrefix.size()) != kDriverFailurePrefix) return "";
    text.remove_prefix(kDriverFailurePrefix.size());
    size_t end = text.size();
    for (std::string_view stop : {". ", ": ", "; ", "\n"}) end = std::min(end, text.find(stop));
    std::string reason(text.substr(0, end));
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && reason[1] >= 'a' && reason[1] <= 'z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}
std::atomic<int> slotInUse{-1};

// "camera VantryIndi.Camera \"CCD Simulator\" at 127.0.0.1:7624": the slot's
// driver and, when its profile names them, its device and server (left out
// when the reason names that server already). Empty when no driver is known.
std::string CameraInUse(const std::string &reason) {
    const int slot = slotInUse.load();
    if (slot < 0) return "";
    const std::string progId = ReadSlotChoice(slot).progId;
    if (progId.empty()) return "";
    std::string device, host, port;
    for (const auto &[name, value] : StoredDriverValues(progId)) {
        if (name == "Device") device = value;
        if (name == "Host") host = value;
        if (name == "Port") port = value;
    }
    std::string text = "camera " + progId;
    if (!device.empty()) text += " \"" + device + "\"";
    const std::string server = host + ":" + port;
    if (!host.empty() && !port.empty() && reason.find(server) == std::string::npos) text += " at " + server;
    return text;
}
}  // namespace

void NoteSlotInUse(int slot) { slotInUse = slot; }

void NotePluginErrorShown(const std::string &text) {
    {
        std::lock_guard lock(reasonMutex);
        driverReason = ReasonOf(text);
    }
    errorShown = true;
}

std::string DescribeResult(int result) {
    const char *meaning = "unknown result";
    switch (result) {
    case 0: meaning = "success"; break;
    case CAM_ERR_NOT_AVAILABLE: meaning = "not available"; break;
    case CAM_ERR_NOT_LINKED: meaning = "not linked"; break;
    default: break;
    }
    return std::to_string(result) + " (" + meaning + ")";
}

void CheckResult(int result, const char *operation) {
    const bool shown = errorShown.exchange(false);
    if (result == 0) return;
    if (result == CAM_ERR_NOT_LINKED && shown) {
        std::string reason;
        {
            std::lock_guard lock(reasonMutex);
            reason = driverReason;
        }
        std::string camera;
        try {
            camera = CameraInUse(reason);
        } catch (const std::exception &) {
            // The registry could not be read: the line goes without the camera.
        }
        const std::string disconnected = "(" + (camera.empty() ? "" : camera + "; ") + "the camera was disconnected)";
        if (reason.empty()) throw HostError("stopped by the camera driver's error above " + disconnected);
        throw HostError("stopped: " + reason + " " + disconnected);
    }
    throw HostError(std::string(operation) + " failed: " + DescribeResult(result));
}

}  // namespace host
