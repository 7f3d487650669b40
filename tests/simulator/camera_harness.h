// The simulated camera as a client meets it: its library registered through
// DllRegisterServer in the test's own registry, the object created by ProgID
// and every member called by name through IDispatch.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_environment.h"
#include "variants.h"
#include "platform/platform.h"
#include "platform/com.h"
#include "platform/library.h"
#include "platform/oleauto.h"

namespace simtest {

inline constexpr const char *kProfileKey = "Software\\ASCOM\\Camera Drivers\\VantrySim.Camera";

struct CallResult {
    HRESULT hr = E_FAIL;
    std::wstring error;   // EXCEPINFO description
    platform::UniqueVariant value;
    bool ok() const { return SUCCEEDED(hr); }
};

using testsupport::boolArg;
using testsupport::doubleArg;
using testsupport::longArg;
using testsupport::shortArg;

struct Image {
    LONG width = 0, height = 0;
    std::vector<int32_t> pixels;
    double mean() const;
    double median() const;
    int32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    std::pair<int, int> peak(int margin = 0) const;
    std::pair<double, double> centroid(int x, int y, int reach = 6) const;
};

// Calls on one IDispatch, from any thread.
class CameraClient {
public:
    explicit CameraClient(IDispatch *camera) : camera_(camera) {}
    CallResult get(const wchar_t *name) const;
    CallResult put(const wchar_t *name, VARIANT value) const;
    // Arguments in the order a caller writes them.
    CallResult call(const wchar_t *name, std::vector<VARIANT> args = {}) const;

    // Typed reads and writes that record a test failure when the call fails.
    bool getBool(const wchar_t *name) const;
    LONG getLong(const wchar_t *name) const;
    double getDouble(const wchar_t *name) const;
    void set(const wchar_t *name, VARIANT value) const;
    void invoke(const wchar_t *name, std::vector<VARIANT> args = {}) const;

    void connect() const;
    // Starts an exposure and waits for its image.
    Image expose(double seconds, bool light = true) const;
    Image image() const;

private:
    CallResult dispatch(const wchar_t *name, WORD flags, std::vector<VARIANT> reversedArgs, bool namedPut) const;
    IDispatch *camera_;
};

// Polls until done() or the timeout; true when done() became true.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

class CameraTest : public fake::ComTest {
protected:
    CameraTest();
    ~CameraTest() override;
    void SetUp() override { ASSERT_TRUE(object_) << "the simulated camera could not be created"; }

    // Writes the camera's own settings into its profile key; they take
    // effect at the next connection.
    void configure(const std::vector<std::pair<const char *, std::string>> &settings);
    // A further instance of the camera, as a second client would create it.
    platform::ComPtr<IDispatch> createCamera();

    platform::UniqueLibrary library_;
    platform::ComPtr<IDispatch> object_;
    CameraClient camera_{nullptr};
};

}  // namespace simtest
