#include "indi_fixture.h"

#include <cstdlib>
#include <thread>

// libindi 1.9.9 keeps each device's properties and the device in a cycle of
// shared pointers, so every connection leaves them behind; that is
// libindi's, and the leak checker is told so.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:libindiclient.so\n";
}

// libindi is not built for the thread checker: its own hand-overs between
// its threads (its static tables, closing its socket) are invisible to it.
// What libindi does inside itself is not checked; every access of the
// bridge's own state still is.
extern "C" __attribute__((visibility("default"), used)) const char *__tsan_default_suppressions() {
    return "called_from_lib:libindiclient.so.1\n";
}

namespace inditest {
namespace {

const enumZZCAM2 kModel = ZZCAM2_ASCOM;
const enumWhichCCD2 kImager = CCD_IMAGER;

}  // namespace

RegisteredBridge::RegisteredBridge() {
    const char *bin = std::getenv("VANTRY_BIN_DIR");
    const std::string path = std::string(bin ? bin : ".") + "/libVantryIndi.so";
    library_.reset(LoadLibraryA(path.c_str()));
    if (!library_) {
        ADD_FAILURE() << "cannot load " << path;
        return;
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_.get(), "DllRegisterServer"));
    registered_ = registerServer && SUCCEEDED(registerServer());
    if (!registered_) ADD_FAILURE() << "DllRegisterServer of " << path << " failed";
}

void ConfigureBridge(int port, const std::string &device, const std::string &host) {
    fake::WriteString(kProfileKey, "Host", host, true, HKEY_LOCAL_MACHINE);
    fake::WriteString(kProfileKey, "Port", std::to_string(port), true, HKEY_LOCAL_MACHINE);
    fake::WriteString(kProfileKey, "Device", device, true, HKEY_LOCAL_MACHINE);
}

void ChooseBridgeForImager() {
    fake::WriteString(kSlotKey, "Imager", kProgId);
    fake::WriteDword(kSlotKey, "ImagerColor", 0);
}

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
}

Observer::Observer(int port) : session_(indi_bridge::ServerAddress{"127.0.0.1", port}, std::chrono::seconds(3)) {
    // The server sends every definition on connecting; once they stop
    // coming, the device is described.
    auto definitions = [](const indi_bridge::SessionState &s) {
        const indi_bridge::Device *d = s.find(kDevice);
        return d ? d->definitions : 0;
    };
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        const uint64_t seen = session_.inspect(definitions);
        const auto quietUntil = std::min(deadline, Clock::now() + std::chrono::milliseconds(250));
        const auto r = session_.waitUntil(
            quietUntil, [&](const indi_bridge::SessionState &s) { return definitions(s) != seen; });
        if (r != indi_bridge::WaitResult::Done && seen > 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the observer saw no device on port " << port;
            break;
        }
    }
}

std::optional<indi_bridge::Property> Observer::Get(const std::string &name) const {
    return session_.inspect([&](const indi_bridge::SessionState &s) -> std::optional<indi_bridge::Property> {
        const indi_bridge::Property *p = s.find(kDevice, name);
        if (!p) return std::nullopt;
        return *p;
    });
}

void Observer::Send(const std::string &property, const std::vector<std::pair<std::string, bool>> &values) {
    session_.sendSwitches(kDevice, property, values);
}

bool Observer::WaitFor(const std::string &name, const std::function<bool(const indi_bridge::Property &)> &holds,
                       std::chrono::milliseconds timeout) const {
    return session_.waitUntil(std::chrono::steady_clock::now() + timeout,
                              [&](const indi_bridge::SessionState &s) {
                                  const indi_bridge::Property *p = s.find(kDevice, name);
                                  return p && holds(*p);
                              }) == indi_bridge::WaitResult::Done;
}

HostCamera::HostCamera() : camera_(AllocObject()) {}

int HostCamera::Link() {
    enumZZCAM2 modelOut = kModel;
    int unusedOut = 0;
    return camera_->CCEstablishLink(LPT_NONE, 0, kModel, modelOut, 0, unusedOut);
}

int HostCamera::ChipSize(int bin, int &width, int &height) {
    int untouched = 0;
    return camera_->CCGetChipSize(kModel, kImager, bin, bin, 0, width, height, untouched);
}

ULONG HostCamera::FullDynamicRange() {
    ULONG maximum = 0;
    EXPECT_EQ(camera_->GetFullDynamicRange(kModel, kImager, maximum), 0);
    return maximum;
}

int HostCamera::NumBins() {
    int count = -1;
    EXPECT_EQ(camera_->CCGetNumBins(kModel, kImager, count), 0);
    return count;
}

void HostCamera::SubFrame(int left, int top, int right, int bottom) {
    EXPECT_EQ(camera_->CCSetBinnedSubFrame(kModel, kImager, left, top, right, bottom), 0);
}

int HostCamera::Start(double seconds, enumPictureType2 type) {
    return camera_->CCStartExposure(kModel, kImager, seconds, type, 0, 0);
}

int HostCamera::IsComplete(int &complete) {
    unsigned int untouched = 0;
    return camera_->CCIsExposureComplete(kModel, kImager, &complete, &untouched);
}

int HostCamera::End(bool early) { return camera_->CCEndExposure(kModel, kImager, early ? 1 : 0, 0); }

int HostCamera::Readout(int width, int height, std::vector<uint16_t> &pixels) {
    // The host pads each row to a multiple of 4 pixels.
    const int stride = (width + 3) / 4 * 4;
    pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    const int result =
        camera_->CCReadoutImage(kModel, kImager, width, height, 0, reinterpret_cast<unsigned char *>(pixels.data()));
    if (stride != width) {
        for (int y = 0; y < height; ++y)
            std::copy_n(pixels.begin() + y * stride, width, pixels.begin() + y * width);
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    return result;
}

int HostCamera::Query(double &ccd, double &power, int &coolerOn, double &setPoint) {
    char unusedText[8] = {};
    return camera_->CCQueryTemperature(ccd, power, unusedText, sizeof unusedText, coolerOn, setPoint);
}

int HostCamera::Regulate(bool on, double setPoint) { return camera_->CCRegulateTemp(on ? 1 : 0, setPoint); }

int HostCamera::Relays(int xPlus, int xMinus, int yPlus, int yMinus) {
    return camera_->CCActivateRelays(xPlus, xMinus, yPlus, yMinus, 0, 0, 0);
}

int HostCamera::AwaitComplete(std::chrono::milliseconds timeout) {
    int result = -1;
    const bool ended = WaitFor(
        [&] {
            int complete = 0;
            result = IsComplete(complete);
            return result != 0 || complete != 0;
        },
        timeout, std::chrono::milliseconds(10));
    return ended ? result : -1;
}

void BridgeTest::SetUp() {
    fake::ComTest::SetUp();
    ASSERT_EQ(EnterPrivateNetwork(), "");
    ASSERT_TRUE(SUCCEEDED(com_.status()));
    ASSERT_TRUE(bridge_.Ok());
    ConfigureBridge(port_);
    ChooseBridgeForImager();
    camera_ = std::make_unique<HostCamera>();
}

void BridgeTest::TearDown() {
    if (camera_) (*camera_)->CCDisconnect(0);
    camera_.reset();
}

}  // namespace inditest
