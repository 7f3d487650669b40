#include "results.h"

#include <atomic>

#include "vantry/cam_api.h"

namespace host {

namespace {
std::atomic<bool> errorShown{false};
}  // namespace

void NotePluginErrorShown() { errorShown = true; }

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
    if (result == CAM_ERR_NOT_LINKED && shown)
        throw HostError("stopped by the camera driver's error above (the camera was disconnected)");
    throw HostError(std::string(operation) + " failed: " + DescribeResult(result));
}

}  // namespace host
