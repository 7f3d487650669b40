// What a night's plan does beyond taking frames, on the simulated camera:
// the keywords stackers read, file names of its own per step, a record of
// its progress to resume from, its estimated end, each frame's statistics
// and rejection marks, dithering through the guide port, and flats by level.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_harness.h"

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;
using nlohmann::json;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// "2026-12-13T21:07:33.042" as seconds since the Unix epoch.
double UnixSeconds(const std::string &iso) {
    std::tm utc{};
    int millis = 0;
    sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour, &utc.tm_min,
           &utc.tm_sec, &millis);
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<double>(timegm(&utc)) + millis / 1000.0;
}

double Median(std::vector<uint16_t> pixels) {
    const size_t n = pixels.size();
    std::sort(pixels.begin(), pixels.end());
    return n % 2 ? pixels[n / 2] : (pixels[n / 2 - 1] + pixels[n / 2]) / 2.0;
}

// The JSON objects of standard output, one a line.
std::vector<json> JsonLines(const RunResult &run) {
    std::vector<json> lines;
    for (const std::string &line : run.outLines()) lines.push_back(json::parse(line));
    return lines;
}

// The plan file output_/night.toml writes its frames to output_/night, and
// stays there from run to run, as a user's plan does.
class HostPlanNightTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }

    void WritePlan(const std::string &text) {
        std::ofstream(planPath()) << "output = \"" << folder().string() << "\"\n" << text;
    }
    RunResult Run(Strings extra = {}, const RunOptions &options = {}) {
        Strings args{"run", planPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunHost(args, options);
    }

    std::string planPath() const { return (output_ / "night.toml").string(); }
    std::filesystem::path folder() const { return output_ / "night"; }
    std::filesystem::path recordPath() const { return folder() / "night.progress.json"; }
    json Record() const {
        std::ifstream in(recordPath());
        return json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    // The FITS files in the plan's folder, by name.
    Strings Frames() const {
        Strings names;
        if (!std::filesystem::exists(folder())) return names;
        for (const auto &entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().extension() == ".fits") names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// DATE-END, MJD-OBS and MJD-END agree with DATE-OBS and EXPTIME; INSTRUME
// is the camera's own name; the JSON line has the pixels' statistics, with
// the saturated ones counted at the camera's largest value.
TEST_F(HostPlanNightTest, AFrameHasTheKeywordsAndStatisticsStackersRead) {
    SetSimulator("MaxADU", "4095");
    const RunResult run = RunHost({"expose", "--time", "2", "--bin", "2", "--json", "--output", output_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json line = json::parse(run.out);
    const FitsImage image = ReadFits(line.at("path").get<std::string>());
    EXPECT_EQ(image.keys.at("INSTRUME"), "Vantry Simulator");

    const double start = UnixSeconds(image.keys.at("DATE-OBS")), end = UnixSeconds(image.keys.at("DATE-END"));
    EXPECT_NEAR(end - start, image.number("EXPTIME"), 0.0011);
    EXPECT_NEAR(image.number("MJD-OBS"), 40587 + start / 86400, 0.002 / 86400);
    EXPECT_NEAR(image.number("MJD-END"), 40587 + end / 86400, 0.002 / 86400);
    EXPECT_EQ(line.at("end").get<std::string>(), image.keys.at("DATE-END") + "Z");

    double sum = 0;
    long saturated = 0;
    for (uint16_t pixel : image.pixels) {
        sum += pixel;
        saturated += pixel >= 4095 ? 1 : 0;
    }
    const double mean = sum / static_cast<double>(image.pixels.size());
    double squares = 0;
    for (uint16_t pixel : image.pixels) squares += (pixel - mean) * (pixel - mean);
    EXPECT_GT(saturated, 0) << "the brightest stars fill their pixels";
    EXPECT_LT(saturated, static_cast<long>(image.pixels.size()));
    EXPECT_EQ(line.at("saturated").get<long>(), saturated);
    EXPECT_DOUBLE_EQ(line.at("median").get<double>(), Median(image.pixels));
    EXPECT_NEAR(line.at("mean").get<double>(), mean, 1e-6 * mean);
    EXPECT_NEAR(line.at("deviation").get<double>(), std::sqrt(squares / image.pixels.size()), 1e-3);
    EXPECT_EQ(line.at("rejected"), false);
}

// Lights of two objects through one filter, each step with its own names.
TEST_F(HostPlanNightTest, EachStepNamesItsFilesByItsOwnPattern) {
    WritePlan(R"(
[[step]]
frames = "light"
time = 0.1
bin = 4
filter = "Ha"
object = "M42"
name = "{object}_{filter}_{seq}"
[[step]]
frames = "light"
time = 0.1
bin = 4
filter = "Ha"
object = "M31"
name = "{object}_{filter}_{seq}"
)");
    const RunResult run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Frames(), (Strings{"M31_Ha_0001.fits", "M42_Ha_0001.fits"}));
    EXPECT_EQ(ReadFits(folder() / "M31_Ha_0001.fits").keys.at("OBJECT"), "M31");
}

// Ended during its third dark, the plan records two complete; run again it
// is refused until told to resume (and refused resuming once changed), and
// resumed it takes the two missing frames under new numbers, leaving those
// taken alone.
TEST_F(HostPlanNightTest, AnInterruptedPlanResumesAtItsFirstIncompleteFrame) {
    SetSimulator("CoolingRate", "50");
    const std::string cool = "[[step]]\ncool = 0\nwait = 30\n";
    const std::string plan = cool + "[[step]]\nframes = \"dark\"\ncount = 4\ntime = 0.5\nbin = 4\n";
    WritePlan(plan);
    RunOptions stop;
    stop.interruptOn = "frame 3/4";
    stop.signal = SIGTERM;
    const RunResult interrupted = Run({}, stop);
    ASSERT_EQ(interrupted.exitCode, 143) << interrupted.err;
    EXPECT_FALSE(Contains(interrupted.err, "resuming")) << interrupted.err;
    json record = Record();
    ASSERT_EQ(record.at("frames").size(), 2u) << record.dump(1);
    EXPECT_EQ(record.at("complete"), false);
    const Strings before = Frames();
    // The third, ended early, is kept under its own name but not complete.
    EXPECT_EQ(before, (Strings{"dark_0001.fits", "dark_0002.fits", "dark_0003_ended-early.fits"}));
    const auto firstWritten = std::filesystem::last_write_time(folder() / "dark_0001.fits");

    const RunResult again = Run();
    EXPECT_EQ(again.exitCode, 2) << again.err;
    EXPECT_TRUE(Contains(again.err, "records 2 frames of this plan complete: vantry-host run " + planPath() +
                                        " --resume goes on from the first frame not yet complete"))
        << again.err;

    WritePlan(cool + "[[step]]\nframes = \"dark\"\ncount = 4\ntime = 1\nbin = 4\n");
    const RunResult changed = Run({"--resume"});
    EXPECT_EQ(changed.exitCode, 2) << changed.err;
    EXPECT_TRUE(Contains(changed.err, "the plan changed since " + recordPath().string() + " was written:\n  step 2 "
                                      "(line 5) was frames = \"dark\", count = 4, time = 0.5, bin = 4, now frames = "
                                      "\"dark\", count = 4, time = 1, bin = 4"))
        << changed.err;
    EXPECT_EQ(Frames(), before);

    // Comments and layout are no change.
    WritePlan("# darks for the night\n" + plan);
    const RunResult resumed = Run({"--resume"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    // The cooling it had is set again first.
    EXPECT_TRUE(Contains(resumed.err, "resuming: step 1/2 (line 3) again: cool to 0 C")) << resumed.err;
    EXPECT_TRUE(Contains(resumed.err, "step 2/2 (line 6): 4 dark 0.5 s bin 4 (2 complete already)")) << resumed.err;
    EXPECT_TRUE(Contains(resumed.err, "frame 3/4")) << resumed.err;
    EXPECT_FALSE(Contains(resumed.err, "frame 1/4")) << resumed.err;
    EXPECT_EQ(std::filesystem::last_write_time(folder() / "dark_0001.fits"), firstWritten);
    record = Record();
    EXPECT_EQ(record.at("complete"), true);
    Strings recorded;
    for (const json &frame : record.at("frames"))
        recorded.push_back(std::filesystem::path(frame.at("path").get<std::string>()).filename().string());
    EXPECT_EQ(recorded, (Strings{"dark_0001.fits", "dark_0002.fits", "dark_0004.fits", "dark_0005.fits"}));
    EXPECT_EQ(Frames().size(), 5u);

    const RunResult done = Run({"--resume"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_TRUE(Contains(done.err, "records this plan complete: nothing is left to do")) << done.err;
    EXPECT_EQ(Frames().size(), 5u);
    EXPECT_EQ(Run({"--resume", "--fresh"}).exitCode, 2);
}

// A record that is no plan's record (cut short, edited by hand) is named and
// left alone; --fresh starts the plan over it.
TEST_F(HostPlanNightTest, ARecordThatCannotBeReadIsNamedAndFreshStartsOver) {
    WritePlan("[[step]]\nframes = \"bias\"\nbin = 4\n");
    std::filesystem::create_directories(folder());
    std::ofstream(recordPath()) << "{\"plan\": \"night.toml\", \"fra";
    for (const Strings &args : {Strings{}, Strings{"--resume"}}) {
        const RunResult run = Run(args);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "cannot read the plan's record " + recordPath().string() +
                                          ": it is not a plan's record"))
            << run.err;
    }
    EXPECT_TRUE(Frames().empty());
    const RunResult fresh = Run({"--fresh"});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_EQ(Record().at("frames").size(), 1u);
}

// The estimate before the first step, and the time left with every frame,
// on the terminal and in the JSON lines.
TEST_F(HostPlanNightTest, ThePlanEstimatesItsEndAndShowsTheTimeLeft) {
    WritePlan("[[step]]\nframes = \"light\"\ncount = 3\ntime = 0.2\nbin = 4\ndelay = 1\n");
    const RunResult run = Run({"--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("the plan takes about \\d+ s and ends about \\d\\d:\\d\\d UTC "
                                                      "\\(exposures 1 s, read-outs \\d+ s, delays 2 s\\)")))
        << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("step 1/1 frame 2/3 \\(plan 2/3, \\d+ s left\\) light")))
        << run.err;
    const std::vector<json> lines = JsonLines(run);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // 0.6 s of exposures and 2 s of delays at least.
    EXPECT_GE(lines[0].at("plan_seconds").get<double>(), 2.6);
    EXPECT_EQ(lines[0].at("delays").get<double>(), 2);
    EXPECT_EQ(lines[0].at("frames").get<long>(), 3);
    for (long frame = 1; frame <= 3; ++frame) {
        const json &line = lines[static_cast<size_t>(frame)];
        EXPECT_EQ(line.at("step"), 1);
        EXPECT_EQ(line.at("frame"), frame);
        EXPECT_EQ(line.at("frames"), 3);
        EXPECT_TRUE(line.contains("plan_ends"));
    }
    EXPECT_GT(lines[1].at("plan_seconds_left").get<double>(), lines[2].at("plan_seconds_left").get<double>());
    EXPECT_EQ(lines[3].at("plan_seconds_left").get<double>(), 0);
}

// Clouds, as the simulated camera can have them: a dark whose median
// jumped (the ambient temperature rose by 20 C while the plan was
// stopped) is marked rejected in its header, JSON line and the record, and
// kept.
TEST_F(HostPlanNightTest, AFrameWhoseMedianJumpedIsMarkedRejectedAndKept) {
    WritePlan("[[step]]\nframes = \"dark\"\ncount = 2\ntime = 2\nbin = 4\nreject_median = 0.02\n");
    RunOptions stop;
    stop.interruptOn = "frame 2/2";
    stop.signal = SIGTERM;
    ASSERT_EQ(Run({}, stop).exitCode, 143);
    SetSimulator("AmbientTemperature", "40");
    const RunResult resumed = Run({"--resume", "--json"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    const json record = Record();
    ASSERT_EQ(record.at("frames").size(), 2u);
    EXPECT_EQ(record.at("frames")[0].at("rejected"), false);
    const json &jumped = record.at("frames")[1];
    ASSERT_TRUE(jumped.at("rejected").is_string()) << record.dump(1);
    EXPECT_TRUE(Contains(jumped.at("rejected").get<std::string>(), "% off the step's first kept frame's"))
        << jumped.dump();
    const std::string path = jumped.at("path").get<std::string>();
    EXPECT_EQ(ReadLongText(path, "REJECTED"), jumped.at("rejected").get<std::string>());
    EXPECT_EQ(JsonLines(resumed).back().at("rejected"), jumped.at("rejected"));
    EXPECT_GT(jumped.at("median").get<double>(), record.at("frames")[0].at("median").get<double>());
}

// Before each light but the first, a pulse through the guide port, which
// the header records exactly as the plug-in was asked to send it.
TEST_F(HostPlanNightTest, DitheringPulsesTheGuidePortAndTheHeaderRecordsIt) {
    WritePlan("[[step]]\nframes = \"light\"\ncount = 4\ntime = 0.1\nbin = 4\ndither = 300\ndither_every = 2\n"
              "settle = 0.2\n");
    const RunResult run = RunHost({"-v", "run", planPath()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex sent("CCActivateRelays\\(x\\+ (\\d+) ms, x- (\\d+) ms, y\\+ (\\d+) ms, y- (\\d+) ms, stop 0/0\\) starts");
    std::vector<std::pair<int, int>> pulses;
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), sent); it != std::sregex_iterator(); ++it)
        pulses.push_back({std::stoi((*it)[1]) - std::stoi((*it)[2]), std::stoi((*it)[3]) - std::stoi((*it)[4])});
    // Before frame 3 only: every 2nd frame, never before the first.
    ASSERT_EQ(pulses.size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "dither before frame 3: pulse")) << run.err;
    EXPECT_LE(std::max(std::abs(pulses[0].first), std::abs(pulses[0].second)), 300);
    EXPECT_GT(std::abs(pulses[0].first) + std::abs(pulses[0].second), 0);
    for (const char *name : {"light_0001.fits", "light_0002.fits", "light_0004.fits"})
        EXPECT_EQ(ReadFits(folder() / name).keys.count("DITHERX"), 0u) << name;
    const FitsImage third = ReadFits(folder() / "light_0003.fits");
    EXPECT_EQ(third.number("DITHERX"), pulses[0].first);
    EXPECT_EQ(third.number("DITHERY"), pulses[0].second);
}

// Flats at a level, in ADU or as a fraction of the largest value: test
// exposures find the time and are not saved; every flat is within the
// tolerance, and none is marked rejected.
TEST_F(HostPlanNightTest, FlatsByLevelAreTakenAtTheirLevel) {
    struct Case {
        const char *level;
        double target;
    };
    for (const Case &c : {Case{"20000", 20000}, Case{"0.25", 0.25 * 65535}}) {
        SCOPED_TRACE(c.level);
        std::filesystem::remove_all(folder());
        WritePlan(std::string("[[step]]\nframes = \"flat\"\ncount = 2\nbin = 4\ntime = 0.05\nlevel = ") + c.level +
                  "\ntolerance = 0.05\n");
        const RunResult run = Run({"--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.err, "(not saved)")) << run.err;
        EXPECT_EQ(Frames().size(), 2u);
        const std::vector<json> lines = JsonLines(run);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        for (size_t i = 1; i < lines.size(); ++i) {
            const FitsImage flat = ReadFits(lines[i].at("path").get<std::string>());
            double sum = 0;
            for (uint16_t pixel : flat.pixels) sum += pixel;
            EXPECT_NEAR(sum / static_cast<double>(flat.pixels.size()), c.target, 0.05 * c.target);
            EXPECT_EQ(lines[i].at("rejected"), false);
            EXPECT_EQ(flat.keys.at("IMAGETYP"), "Flat Field");
        }
    }
}

// The plan's new settings, each mistake found before the first step.
TEST_F(HostPlanNightTest, MistakesInTheNightsSettingsAreFoundBeforeTheFirstStep) {
    struct Case {
        std::string step;
        std::string message;
    };
    const Case cases[] = {
        {"frames = \"dark\"\ndither = 500\n", ":4: dither is for light frames, not dark"},
        {"frames = \"light\"\nsettle = 3\n", ":4: settle goes with dither"},
        {"frames = \"light\"\ndither = 0\n", ":4: dither must be between 1 and 60000"},
        {"frames = \"light\"\nlevel = 20000\n", ":4: level is for flat frames, not light"},
        {"frames = \"flat\"\ntolerance = 0.1\n", ":4: tolerance goes with level"},
        {"frames = \"flat\"\nlevel = 70000\n", ":4: this camera's pixels reach at most 65535 ADU: level 70000 is out of reach"},
        {"frames = \"light\"\nname = \"{planet}_{seq}\"\n", ":4: "},
        {"frames = \"light\"\nname = \"a/{seq}\"\n", ":4: "},
        {"frames = \"light\"\nreject_median = 0\n", ":4: reject_median must be between"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        WritePlan("[[step]]\n" + c.step);
        const RunResult run = Run();
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, "vantry-host run: " + planPath() + c.message)) << run.err;
        EXPECT_FALSE(Contains(run.err, "step 1/")) << run.err;
    }
    // A camera without a guide port cannot dither.
    SetSimulator("CanPulseGuide", "False");
    WritePlan("[[step]]\nframes = \"light\"\ntime = 0.1\ndither = 500\n");
    const RunResult run = Run();
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, planPath() + ":5: this camera has no guide port to dither through")) << run.err;
    EXPECT_TRUE(Frames().empty());
}

}  // namespace
}  // namespace hosttest
