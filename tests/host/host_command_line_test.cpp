// The command line as a user types it: the usual conventions, values read
// strictly, and mistakes reported once, in the user's words, before the
// camera is touched.
#include <regex>

#include <gtest/gtest.h>

#include "host_harness.h"

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class HostCommandLineTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }
};

TEST_F(HostCommandLineTest, VersionNamesTheProgram) {
    const RunResult run = RunHost({"--version"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex("vantry-host [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.out;
}

TEST_F(HostCommandLineTest, MistakesAreUsageErrorsBeforeTheCameraIsTouched) {
    struct Case {
        Strings args;
        std::string message;
    };
    const std::string out = output_.string();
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
    EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(HostCommandLineTest, BothOptionFormsAndNegativeValues) {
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
    const RunResult run = RunHost({"expose", "--time", "1e9", "--output", output_.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "[Error] ASCOM Interface Exception: The exposure duration")) << run.err;
    EXPECT_TRUE(Contains(run.err, "the camera driver's error above")) << run.err;
    EXPECT_FALSE(Contains(run.err, "not linked")) << run.err;
    EXPECT_TRUE(OutputFiles().empty());
}

// Help speaks of what the user does, not of the plug-in's operations.
TEST_F(HostCommandLineTest, HelpOfEveryCommandInTheUsersWords) {
    const RunResult overview = RunHost({"--help"});
    ASSERT_EQ(overview.exitCode, 0) << overview.err;
    const std::regex command("^  ([a-z]+) ");
    const std::regex operationName("\\bCC[A-Z][A-Za-z]+");
    int commands = 0;
    for (const std::string &line : overview.outLines()) {
        std::smatch match;
        if (!std::regex_search(line, match, command)) continue;
        ++commands;
        SCOPED_TRACE(match[1].str());
        const RunResult help = RunHost({match[1].str(), "--help"});
        ASSERT_EQ(help.exitCode, 0) << help.err;
        EXPECT_TRUE(Contains(help.out, "Usage: vantry-host " + match[1].str())) << help.out;
        EXPECT_FALSE(std::regex_search(help.out, operationName)) << help.out;
    }
    EXPECT_GT(commands, 0) << overview.out;
}

}  // namespace
}  // namespace hosttest
