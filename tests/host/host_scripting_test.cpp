// What scripts and bug reports use: status as JSON, plans run by `run`,
// and the diagnostic log.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_harness.h"

namespace hosttest {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class HostScriptingTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", true); }
};

TEST_F(HostScriptingTest, StatusAsJson) {
    const RunResult run = RunHost({"status", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.outLines().size(), 1u) << run.out;
    const json status = json::parse(run.out);
    EXPECT_EQ(status["slot"], "imager");
    EXPECT_EQ(status["driver"]["progId"], kSimulatorProgId);
    EXPECT_EQ(status["driver"]["description"], kSimulatorDescription);
    EXPECT_EQ(status["colour"], true);
    EXPECT_EQ(status["chip"]["width"], 1388);
    EXPECT_EQ(status["chip"]["height"], 1039);
    EXPECT_EQ(status["binning"], json::parse(R"([{"x":1,"y":1},{"x":2,"y":2},{"x":3,"y":3},{"x":4,"y":4}])"));
    EXPECT_EQ(status["maxAdu"], 65535);
    // A fresh simulated camera: its cooler off, the chip at the ambient 20 C.
    EXPECT_EQ(status["cooler"], false);
    EXPECT_NEAR(status["temperature"].get<double>(), 20.0, 0.5);
    EXPECT_TRUE(status["setPoint"].is_number());
    EXPECT_TRUE(status["power"].is_number());
}


std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What a bug report needs: each plug-in operation and each driver access
// with its arguments, result and duration, time-stamped; a driver's failure
// with its text.
TEST_F(HostScriptingTest, DiagnosticLogShowsOperationsAndDriverAccess) {
    const std::filesystem::path log = output_ / "host.log";
    ASSERT_EQ(RunHost({"--log", log.string(), "expose", "--time", "0.25", "--output", output_.string()}).exitCode, 0);
    const RunResult refused = RunHost({"expose", "--time", "1e9", "--output", output_.string(), "--log", log.string()});
    ASSERT_EQ(refused.exitCode, 1);
    const std::string text = ReadFile(log);

    // "2026-12-12T23:07:17.311587Z " before every line.
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        bool stamped = line.size() > shape.size();
        for (size_t i = 0; stamped && i < shape.size(); ++i)
            stamped = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        EXPECT_TRUE(stamped) << line;
    }
    for (const char *part : {
             ": --log ",
             " expose --time 0.25 --output ",
             "plug-in imager CCStartExposure(0.25 s, picture type 1) starts",
             ".StartExposure(0.25, True) -> done [",
             ".NumX = 1388 -> done [",
             ".CCDTemperature -> 20 [",
             "plug-in imager CCGetChipSize -> 0 (success), width 1388, height 1039 [",
             "plug-in imager CCReadoutImage -> 0 (success) [",
             ".ImageArray -> array 1388x1039 [",
             "exit status 0",
             ".StartExposure(1e+09, True) -> failed: The exposure duration must be between",
             "plug-in imager CCStartExposure -> 215 (not linked) [",
             "failed (exit status 1): stopped: the exposure duration must be between 0 and",
         })
        EXPECT_TRUE(Contains(text, part)) << part << "\n" << text;
}

TEST_F(HostScriptingTest, VerboseLogsToStandardErrorAndAnUnwritableLogIsRefused) {
    const RunResult verbose = RunHost({"status", "-v"});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_TRUE(Contains(verbose.err, "plug-in imager CCQueryTemperature -> 0 (success), CCD 20 C")) << verbose.err;
    EXPECT_FALSE(Contains(verbose.out, "plug-in")) << verbose.out;

    const RunResult unwritable = RunHost({"status", "--log", (output_ / "missing" / "host.log").string()});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_TRUE(Contains(unwritable.err, "cannot write the log")) << unwritable.err;
}

class HostPlanTest : public HostScriptingTest {
protected:
    // Writes the plan beside the output folder and runs it.
    RunResult RunPlan(const std::string &text, const RunOptions &options = {}) {
        const std::filesystem::path plan = output_.parent_path() / (output_.filename().string() + ".toml");
        std::ofstream(plan) << "output = \"" << output_.string() << "\"\n" << text;
        planPath_ = plan.string();
        RunResult run = RunHost({"run", plan.string()}, options);
        std::filesystem::remove(plan);
        // Each run here starts afresh: its record of progress goes with it.
        std::filesystem::remove(output_ / (plan.stem().string() + ".progress.json"));
        return run;
    }
    std::string planPath_;
};

// Cooling, frames of two kinds and warming in one process: the camera stays
// linked, so the frames are taken at the set-point the first step reached.
TEST_F(HostPlanTest, RunsTheStepsInOrderOnOneLink) {
    SetSimulator("CoolingRate", "50");
    const RunResult run = RunPlan(R"(
[[step]]
cool = -5.0
wait = 30

[[step]]
frames = "dark"
count = 2
time = 0.1

[[step]]
frames = "light"
count = 2
time = 0.1
bin = 2
filter = "Ha"
object = "M42"
delay = 0.3

[[step]]
warm = true
)");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Strings files;
    for (const std::string &line : run.outLines())
        if (Contains(line, ".fits")) files.push_back(std::filesystem::path(line).filename());
    EXPECT_EQ(files, (Strings{"dark_0001.fits", "dark_0002.fits", "light_Ha_0001.fits", "light_Ha_0002.fits"}));
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        const FitsImage image = ReadFits(output_ / name);
        EXPECT_NEAR(image.number("CCD-TEMP"), -5.0, 0.5);
        EXPECT_EQ(image.number("XBINNING"), name[0] == 'l' ? 2 : 1);
        EXPECT_EQ(image.keys.at("IMAGETYP"), name[0] == 'l' ? "Light Frame" : "Dark Frame");
        // The step's filter and object reach the header, not only the name.
        if (name[0] == 'l') {
            EXPECT_EQ(image.keys.at("FILTER"), "Ha");
            EXPECT_EQ(image.keys.at("OBJECT"), "M42");
        } else {
            EXPECT_EQ(image.keys.count("FILTER"), 0u);
            EXPECT_EQ(image.keys.count("OBJECT"), 0u);
        }
    }
    // The last step switched the cooler off.
    EXPECT_TRUE(Contains(run.out, "cooler off")) << run.out;
    EXPECT_TRUE(Contains(run.err, "step 4/4 (line 21): cooler off")) << run.err;
}

// The simulated camera has a light panel: flats are taken under it, lights
// without it, whether the frames come from expose or from a plan that
// switches between them on one link, and the panel is off again after.
TEST_F(HostPlanTest, FlatsAreTakenUnderTheLightPanelAndLightsWithout) {
    // Pixels of stars, well above the sky (the median); a second's light
    // frame has some 400.
    auto stars = [](const FitsImage &image) {
        std::vector<uint16_t> sorted = image.pixels;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const uint16_t sky = sorted[sorted.size() / 2];
        long bright = 0;
        for (uint16_t v : image.pixels) bright += v > sky + 100;
        return bright;
    };
    // The level of a 20-pixel box above the bias of 1000: the lighting.
    auto level = [](const FitsImage &image, long cx, long cy) {
        double sum = 0;
        for (long y = cy - 10; y < cy + 10; ++y)
            for (long x = cx - 10; x < cx + 10; ++x) sum += image.at(x, y);
        return sum / 400.0 - 1000.0;
    };
    auto expectFlat = [&](const FitsImage &image) {
        const double centre = level(image, image.width / 2, image.height / 2);
        EXPECT_GT(centre, 1000.0);
        // Vignetting: the corners are darker.
        EXPECT_NEAR(level(image, 10, 10) / centre, 0.7, 0.05);
        EXPECT_NEAR(level(image, image.width - 10, image.height - 10) / centre, 0.7, 0.05);
        long aboveField = 0;
        for (uint16_t v : image.pixels) aboveField += v > 1000.0 + centre + 500.0;
        EXPECT_LT(aboveField, 50) << "stars in a flat";
    };
    auto expectStars = [&](const FitsImage &image) { EXPECT_GT(stars(image), 150) << "no stars in a light"; };

    const RunResult flat = RunHost({"expose", "--type", "flat", "--time", "1", "--output", output_.string()});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    {
        SCOPED_TRACE("expose --type flat");
        expectFlat(ReadFits(output_ / "flat_0001.fits"));
    }
    const RunResult light = RunHost({"expose", "--time", "1", "--output", output_.string()});
    ASSERT_EQ(light.exitCode, 0) << light.err;
    {
        SCOPED_TRACE("expose after the flat");
        expectStars(ReadFits(output_ / "light_0001.fits"));
    }

    const RunResult run = RunPlan(R"(
[[step]]
frames = "light"
[[step]]
frames = "flat"
[[step]]
frames = "light"
)");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char *name : {"light_0002.fits", "light_0003.fits"}) {
        SCOPED_TRACE(name);
        expectStars(ReadFits(output_ / name));
    }
    {
        SCOPED_TRACE("flat in the plan");
        expectFlat(ReadFits(output_ / "flat_0002.fits"));
    }
    // Off again, as it was before.
    const RunResult profile = RunHost({"profile", kSimulatorProgId});
    ASSERT_EQ(profile.exitCode, 0) << profile.err;
    EXPECT_TRUE(Contains(profile.out, "LightPanel=False ")) << profile.out;
}

TEST_F(HostPlanTest, MistakesAreFoundBeforeTheFirstStep) {
    struct Case {
        std::string plan;   // after the output line
        std::string message;
    };
    const std::string frames = "[[step]]\nframes = \"light\"\ntime = 0.1\n";
    const Case cases[] = {
        {frames + "[[step]]\nframes = \"light\"\ncount = 1.5\n", ":7: count must be a whole number"},
        {frames + "[[step]]\nframes = \"light\"\ncuont = 2\n", ":7: unknown setting \"cuont\" in this step"},
        {frames + "[[step]]\nframes = \"lihgt\"\n", ":6: frames is light, bias, dark, flat or autodark"},
        {frames + "[[step]]\ncool = -10\nframes = \"dark\"\n", ":5: a step has exactly one of cool, frames or warm"},
        {frames + "[[step]]\ncool = -300\n", ":6: cool must be between -273.15 and 100"},
        {frames + "[[step]]\nwarm = true\nwait = 60\n", ":5: wait goes with warm = <set-point>"},
        {frames + "[[step]\n", ":5: "},
        {"pgn = true\n" + frames, ":2: unknown setting \"pgn\""},
        // A header holds ASCII only: found before the first frame, not after it.
        {frames + "[[step]]\nframes = \"light\"\nobject = \"Caf\u00e9\"\n",
         ":7: object takes letters, digits, blanks and punctuation of ASCII only"},
        {"", ":1: the plan has no [[step]]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        const RunResult run = RunPlan(c.plan);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(Contains(run.err, "vantry-host run: " + planPath_ + c.message)) << run.err;
        EXPECT_FALSE(Contains(run.err, "step 1/")) << run.err;
    }
    EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(HostPlanTest, CtrlCEndsThePlan) {
    RunOptions interrupt;
    interrupt.interruptOn = "frame 1/3";
    const RunResult run = RunPlan("[[step]]\nframes = \"light\"\ncount = 3\ntime = 30\n\n[[step]]\nwarm = true\n",
                                  interrupt);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_TRUE(Contains(run.err, "interrupted")) << run.err;
    EXPECT_FALSE(Contains(run.err, "frame 2/3")) << run.err;
    EXPECT_FALSE(Contains(run.err, "step 2/2")) << run.err;
}

}  // namespace
}  // namespace hosttest
