// The bridge's own rules, without a server: the client's binned sub-frame
// turned into the device's unbinned frame, the server address the setup
// dialog accepts, the settings in the driver profile, and device messages.
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_environment.h"
#include "frame_geometry.h"
#include "platform/dispatch_object.h"
#include "settings.h"
#include "text.h"

namespace {

using namespace indi_bridge;

const Chip kChip{1280, 1024, 4, 4};

std::string Narrowed(const std::wstring &text) { return std::string(text.begin(), text.end()); }

TEST(FrameGeometry, BinnedSubFramesBecomeUnbinnedDeviceFrames) {
    struct Case {
        SubFrame frame;
        DeviceFrame expected;
    };
    const Case cases[] = {
        {fullFrame(kChip), {1, 1, 0, 0, 1280, 1024}},
        {{2, 2, 0, 0, 640, 512}, {2, 2, 0, 0, 1280, 1024}},
        {{2, 2, 10, 20, 100, 100}, {2, 2, 20, 40, 200, 200}},
        {{3, 3, 1, 1, 425, 340}, {3, 3, 3, 3, 1275, 1020}},   // the binned chip is 426 x 341
        {{4, 4, 319, 255, 1, 1}, {4, 4, 1276, 1020, 4, 4}},
    };
    for (const Case &c : cases) EXPECT_EQ(toDeviceFrame(c.frame, kChip), c.expected);
}

TEST(FrameGeometry, CountsFromAServerAreCheckedBeforeTheyAreUsed) {
    struct Case {
        double value;
        std::optional<int32_t> expected;
    };
    const Case cases[] = {
        {1391.0, 1391},
        {16.9, 16},   // the whole part, as the cast always took it
        {0.0, 0},
        {-1.0, std::nullopt},
        {4.0e9, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(countFrom(c.value, 0, 1 << 20), c.expected) << c.value;
}

TEST(FrameGeometry, FramesOffTheChipSayWhatIsWrong) {
    struct Case {
        SubFrame frame;
        const char *says;
    };
    const Case cases[] = {
        {{5, 5, 0, 0, 10, 10}, "BinX must be between 1 and MaxBinX (4); 5 was given"},
        {{0, 0, 0, 0, 10, 10}, "BinX must be between 1 and MaxBinX (4); 0 was given"},
        {{2, 1, 0, 0, 10, 10}, "CanAsymmetricBin is false"},
        {{1, 1, 0, 0, 0, 10}, "NumX must be at least 1"},
        {{1, 1, -1, 0, 10, 10}, "StartX must not be negative"},
        {{1, 1, 0, 0, 1281, 10}, "StartX + NumX (0 + 1281) must be at most CameraXSize / BinX (1280)"},
        // Full-chip numbers left over from 1 x 1 while binning 2 x 2.
        {{2, 2, 0, 0, 1280, 1024}, "CameraXSize / BinX (640)"},
        {{3, 3, 0, 1, 10, 341}, "StartY + NumY (1 + 341) must be at most CameraYSize / BinY (341)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        try {
            toDeviceFrame(c.frame, kChip);
            ADD_FAILURE() << "accepted";
        } catch (const platform::DispatchError &e) {
            EXPECT_NE(Narrowed(e.description()).find(c.says), std::string::npos) << Narrowed(e.description());
        }
    }
}

TEST(ServerAddress, SetupAcceptsHostAndOptionalPort) {
    struct Case {
        const char *text;
        const char *host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:7624", "127.0.0.1", 7624},
        {"  observatory.local : 7000 ", "observatory.local", 7000},
        {"pi", "pi", 7624},
        {"[::1]:7625", "::1", 7625},
        {"[fe80::1]", "fe80::1", 7624},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        auto address = parseServer(c.text, problem);
        ASSERT_TRUE(address) << problem;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
    for (const char *wrong : {"", ":7624", "host:0", "host:65536", "host:port", "two words:7624", "[::1"}) {
        SCOPED_TRACE(wrong);
        std::string problem;
        EXPECT_FALSE(parseServer(wrong, problem));
        EXPECT_FALSE(problem.empty());
    }
}

class BridgeSettings : public fake::ComTest {};

TEST_F(BridgeSettings, DefaultsThenStoredValuesThenFallbacks) {
    const driver::Profile profile = cameraProfile();
    EXPECT_EQ(loadSettings(profile), Settings{});
    EXPECT_EQ(Settings{}.server.text(), "127.0.0.1:7624");
    EXPECT_TRUE(Settings{}.hasShutter);

    Settings stored;
    stored.server = {"observatory.local", 7000};
    stored.device = "QHY CCD QHY268M";
    stored.hasShutter = false;
    ASSERT_EQ(storeSettings(profile, stored), ERROR_SUCCESS);
    EXPECT_EQ(loadSettings(profile), stored);

    // Values a person mistyped in the registry fall back to the defaults.
    ASSERT_EQ(profile.writeString("Port", "seventy"), ERROR_SUCCESS);
    ASSERT_EQ(profile.writeString("Host", "   "), ERROR_SUCCESS);
    const Settings read = loadSettings(profile);
    EXPECT_EQ(read.server.port, 7624);
    EXPECT_EQ(read.server.host, "127.0.0.1");
    EXPECT_EQ(read.device, "QHY CCD QHY268M");
}

TEST(DeviceMessages, TimestampIsLeftOut) {
    EXPECT_EQ(withoutTimestamp("2024-01-31T23:59:58: [ERROR] Requested exposure value (0) seconds out of bounds"),
              "[ERROR] Requested exposure value (0) seconds out of bounds");
    EXPECT_EQ(withoutTimestamp("[INFO] no time stamp here"), "[INFO] no time stamp here");
    EXPECT_EQ(withoutTimestamp("2024-01-31: short"), "2024-01-31: short");
}

}  // namespace
