// The Alpaca camera driver as a client meets it: its library registered
// through DllRegisterServer in the test's own registry, its profile pointed
// at a test server, and the object created by ProgID and called by name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "camera_harness.h"
#include "test_environment.h"
#include "platform/com.h"
#include "platform/library.h"

namespace alpacatest {

inline constexpr const char *kProfileKey = "Software\\ASCOM\\Camera Drivers\\VantryAlpaca.Camera";

// Loads a driver library from VANTRY_BIN_DIR and registers it; false when
// it could not (with the test failure recorded).
bool RegisterLibrary(const char *file, platform::UniqueLibrary &library);
platform::ComPtr<IDispatch> CreateByProgId(const wchar_t *progId);

class AlpacaDriverTest : public fake::ComTest {
protected:
    AlpacaDriverTest();
    // The driver's profile values (Host is 127.0.0.1 unless given).
    void Configure(int port, const std::vector<std::pair<const char *, std::string>> &more = {});
    // A new driver object, and a client calling it.
    simtest::CameraClient NewCamera();

    platform::UniqueLibrary library_;
    std::vector<platform::ComPtr<IDispatch>> objects_;
};

// The failure a call ended with; empty when it succeeded.
std::string FailureOf(const simtest::CallResult &result);

}  // namespace alpacatest
