#include "Results.h"

#include "vantry/CamAPI.h"

namespace host {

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
    if (result != 0) throw HostError(std::string(operation) + " failed: " + DescribeResult(result));
}

}  // namespace host
