// The command line as a user types it: the usual conventions, values read
// strictly, and mistakes reported once, in the user's words, before the
// camera is touched.
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "host_harness.h"

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A plug-in operation's name such as "CCEndExposure" anywhere in the text.
bool NamesAnOperation(const std::string &text) {
    // Checks each "CC" in turn: it must start a word, and be followed by an upper-case and then a
    // lower-case letter. So "CCEndExposure" matches, while "CCD " (space after the D) and "XCCEnd"
    // (not at a word start) do not.
    for (size_t at = text.find("CC"); at != std::string::npos; at = text.find("CC", at + 1)) {
        const bool wordStart = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        if (wordStart && at + 3 < text.size() && std::isupper(static_cast<unsigned char>(text[at + 2])) &&
            std::islower(static_cast<unsigned char>(text[at + 3])))
            return true;
    }
    return false;
}

class HostCommandLineTest : public HostTest {
protected:
    // Every test here runs with the simulator chosen as the imager, the colour answer false.
    void SetUp() override { ChooseSimulator("imager", false); }
};

TEST_F(HostCommandLineTest, VersionNamesTheProgram) {
    const RunResult run = RunHost({"--version"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string prefix = "vantry-host ";
    ASSERT_TRUE(run.out.rfind(prefix, 0) == 0 && run.out.back() == '\n') << run.out;
    const std::string version = run.out.substr(prefix.size(), run.out.size() - prefix.size() - 1);
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    // Digits and dots only, with exactly two dots, as in three dotted numbers.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
}

TEST_F(HostCommandLineTest, MistakesAreUsageErrorsBeforeTheCameraIsTouched) {
    struct Case {
        Strings args;
        std::string message;
    };
    const std::string out = output_.string();
    // Each case must be refused with exit code 2 and its message. Hex, unit suffixes, a leading
    // space, infinity, fractions for counts, repeated options and unknown commands are all
    // refused.
    const Case cases[] = {
        {{"expose", "--time", "0x10", "--output", out}, "--time needs a number, not \"0x10\""},
        {{"expose", "--time", "5s", "--output", out}, "--time needs a number, not \"5s\""},
        {{"expose", "--time", " 5", "--output", out}, "--time needs a number"},
        {{"expose", "--time", "inf", "--output", out}, "--time needs a number"},
        {{"expose", "--type", "bias", "--time", "5", "--output", out}, "a bias has no exposure time"},
        {{"expose", "--count", "0x2", "--output", out}, "--count needs a whole number, not \"0x2\""},
        {{"expose", "--name", "{object}_{nope}", "--output", out}, "--name has no field {nope}"},
        {{"expose", "--name", "night/{seq}", "--output", out}, "--name must be a file name without '/'"},
        {{"expose", "--name", "{seq}", "--prefix", "m31", "--output", out}, "--name and --prefix contradict"},
        {{"expose", "--pixel-size", "0", "--output", out}, "--pixel-size must be above 0"},
        {{"header", "--site-lat", "91"}, "--site-lat must be from -90 to 90, not 91"},
        {{"expose", "--object", "M\xc3\xa9lotte 15", "--output", out}, "--object takes letters, digits"},
        {{"header", "--focal-length", "long"}, "--focal-length needs a number"},
        {{"expose", "--count", "1.5", "--output", out}, "--count needs a whole number"},
        {{"guide", "--east", "99999999999999999999"}, "--east is out of range"},
        {{"expose", "--time", "1", "--time", "2", "--output", out}, "--time is given twice"},
        {{"expose", "--exposure", "1", "--output", out}, "--exposure"},
        {{"cool", "--setpoint"}, "--setpoint"},
        {{"settings", "--color", "maybe"}, "--color is yes or no, not \"maybe\""},
        {{"status", "--slot", "middle"}, "--slot is imager or guider, not \"middle\""},
        {{"--yes", "status", "--no"}, "--yes and --no contradict each other"},
        {{"stauts"}, "unknown command \"stauts\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = RunHost(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        // Nothing was linked: no box from the plug-in, no result codes.
        EXPECT_FALSE(Contains(run.err, "[")) << run.err;
        EXPECT_FALSE(Contains(run.err, " failed: ")) << run.err;
    }
    // Not one of the refused runs may have written a file.
    EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(HostCommandLineTest, BothOptionFormsAndNegativeValues) {
    // The separate and "=" forms must agree, and "-3" must be taken as the value, not as another
    // option.
    for (const Strings &args : {Strings{"cool", "--setpoint", "-3"}, Strings{"cool", "--setpoint=-3"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult run = RunHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, "set-point -3.00 C, cooler on")) << run.out;
    }
}

// The driver refuses a time it cannot expose for; what follows must not
// blame the link.
TEST_F(HostCommandLineTest, DriversRefusalIsTheOnlyReason) {
    // 1e9 parses as a number, so the command line accepts it and the refusal comes from the
    // driver; exit code 1, not the usage code 2, tells the two apart.
    const RunResult run = RunHost({"expose", "--time", "1e9", "--output", output_.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "[Error] ASCOM Interface Exception: The exposure duration")) << run.err;
    EXPECT_TRUE(Contains(run.err, "stopped: the exposure duration must be between 0 and 3600 seconds (camera "
                                  "VantrySim.Camera; the camera was disconnected)"))
        << run.err;
    // The driver's message alone explains the stop; a second, link-related reason would mislead.
    EXPECT_FALSE(Contains(run.err, "not linked")) << run.err;
    EXPECT_TRUE(OutputFiles().empty());
}

// Help speaks of what the user does, not of the plug-in's operations.
TEST_F(HostCommandLineTest, HelpOfEveryCommandInTheUsersWords) {
    const RunResult overview = RunHost({"--help"});
    ASSERT_EQ(overview.exitCode, 0) << overview.err;
    int commands = 0;
    for (const std::string &line : overview.outLines()) {
        // The command list: "  expose     take frames ..."
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || !std::islower(static_cast<unsigned char>(line[2])))
            continue;
        // The name runs up to the next space; with none, find gives npos and substr takes the rest
        // of the line.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        ++commands;
        SCOPED_TRACE(name);
        const RunResult help = RunHost({name, "--help"});
        ASSERT_EQ(help.exitCode, 0) << help.err;
        EXPECT_TRUE(Contains(help.out, "Usage: vantry-host " + name)) << help.out;
        EXPECT_FALSE(NamesAnOperation(help.out)) << help.out;
    }
    // Without this, an overview that listed no commands would pass vacuously.
    EXPECT_GT(commands, 0) << overview.out;
}

}  // namespace
}  // namespace hosttest
