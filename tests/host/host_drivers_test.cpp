// The registered drivers and their settings, seen and changed from the
// command line: `drivers` and `profile`.
#include <gtest/gtest.h>

#include "host_harness.h"

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// No SetUp, so no driver is chosen unless a test chooses one.
class HostDriversTest : public HostTest {};

TEST_F(HostDriversTest, ListsEachDriverWithItsLibraryAndWhetherItLoads) {
    const RunResult run = RunHost({"drivers"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The whole block must appear as one piece, with the library's full path under BinDir and its
    // state "loads".
    const std::string expected = std::string(kSimulatorProgId) + "\n  description  " + kSimulatorDescription +
                                 "\n  library      " + (BinDir() / "libVantrySimulator.so").string() +
                                 "\n  state        loads\n";
    EXPECT_TRUE(Contains(run.out, expected)) << run.out;
}

// The simulator registered from a copy of its library that was deleted since.
TEST_F(HostDriversTest, DeletedLibraryIsNamedByDriversAndByTheFailingLink) {
    const std::filesystem::path copy = output_ / "libVantrySimulator.so";
    // The order matters: the copy must exist when regsvr registers it, and is deleted only after
    // it has been chosen, so the registry points at a missing file.
    std::filesystem::copy_file(BinDir() / "libVantrySimulator.so", copy);
    ASSERT_EQ(RunProgram("regsvr", {copy.string()}).exitCode, 0);
    ChooseSimulator("imager", false);
    std::filesystem::remove(copy);

    const RunResult listed = RunHost({"drivers"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The drivers listing reports the missing file in the state line instead of failing, so its
    // exit code is still 0.
    EXPECT_TRUE(Contains(listed.out, "  state        " + copy.string() + ": no such file")) << listed.out;

    const RunResult status = RunHost({"status"});
    EXPECT_EQ(status.exitCode, 1);
    // Linking then fails with exit code 1, naming the same path.
    EXPECT_TRUE(Contains(status.err, "the camera driver VantrySim.Camera cannot be created: " + copy.string() +
                                         ": no such file"))
        << status.err;
}

// What the profile stores is what the driver uses on its next connection.
TEST_F(HostDriversTest, ProfileValuesReachTheDriver) {
    ChooseSimulator("imager", false);
    // Names are matched as the registry matches them, without regard to case.
    const RunResult good = RunHost({"profile", kSimulatorProgId, "CameraXSize=800", "cameraysize=600"});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    EXPECT_TRUE(Contains(good.out, "CameraXSize=800 ")) << good.out;
    EXPECT_TRUE(Contains(good.out, "CameraYSize=600 ")) << good.out;
    // Settings not given on the command line are still listed with their values.
    EXPECT_TRUE(Contains(good.out, "HasShutter=True ")) << good.out;

    const RunResult status = RunHost({"status"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    // A new chip size reaches the driver on the next command's connection.
    EXPECT_TRUE(Contains(status.out, "Chip:         800 x 600 pixels")) << status.out;
}

TEST_F(HostDriversTest, ProfileRefusesMistakesAndStoresNothing) {
    struct Case {
        Strings args;
        int exitCode;
        std::string message;
    };
    // Malformed values, unknown names, repeats and missing parts are usage errors (2); an
    // unregistered driver is a runtime failure (1).
    const Case cases[] = {
        {{"VantrySim.Camera", "MaxBinX=0"}, 2, "MaxBinX must be a whole number between 1 and 16, not \"0\""},
        {{"VantrySim.Camera", "PixelSize=0x5"}, 2, "PixelSize must be a number between 1 and 50, not \"0x5\""},
        {{"VantrySim.Camera", "HasShutter=maybe"}, 2, "HasShutter must be True or False, not \"maybe\""},
        {{"VantrySim.Camera", "MaxBinY=2", "Shutter=False"}, 2, "has no setting \"Shutter\""},
        {{"VantrySim.Camera", "MaxBinY=2", "maxbiny=3"}, 2, "MaxBinY is given twice"},
        {{"VantrySim.Camera", "MaxBinY"}, 2, "\"MaxBinY\" is not NAME=VALUE"},
        {{"Nobody.Camera", "Port=1"}, 1, "the camera driver Nobody.Camera is not registered"},
        // A name is one line of sensible length.
        {{"VantryIndi.Camera", "Host=127.0.0.1\nexample"}, 2, "Host must be one line without control characters"},
        {{"VantryIndi.Camera", "Device=CCD\tSimulator"}, 2, "Device must be one line without control characters"},
        {{"VantryIndi.Camera", "Device=" + std::string(10240, 'x')}, 2,
         "Device must be at most 255 characters, not 10240"},
        {{}, 2, "PROGID is missing"},
    };
    // VantryIndi must be registered, or its cases would stop at "not registered" instead of
    // reaching the value checks.
    const RunResult registered = RunProgram("regsvr", {(BinDir() / "libVantryIndi.so").string()});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    for (const Case &c : cases) {
        // Cut short so the 10240-character case keeps the trace readable.
        SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 200));
        Strings args{"profile"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunHost(args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
    const RunResult shown = RunHost({"profile", kSimulatorProgId});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // MaxBinY still reads 4, so the MaxBinY=2 in refused runs was never stored, even beside
    // another fault.
    EXPECT_TRUE(Contains(shown.out, "MaxBinY=4 ")) << shown.out;
    // A setting never stored still shows as "not set", so no refused run wrote it.
    EXPECT_TRUE(Contains(shown.out, "not set")) << shown.out;
}

}  // namespace
}  // namespace hosttest
