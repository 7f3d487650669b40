// A series of frames, each written while the next one exposes: a write
// that fails stops the series before another exposure starts, and a signal
// while a frame is being written still leaves that frame saved whole. A
// plan's step, which takes its frames one expose call at a time, overlaps
// them too, and records a frame only once it is written; its record is
// rewritten while the next frame exposes, and is on disk, saying what was
// done, whenever the plan ends.
// (Labelled concurrency: the sanitizer's thread check runs the host here.)
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_harness.h"
#include "scratch_disk.h"

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string ReadText(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The exposures the camera driver was asked to start, from the diagnostic log.
int ExposuresStarted(const std::filesystem::path &log) {
    std::istringstream lines(ReadText(log));
    int started = 0;
    for (std::string line; std::getline(lines, line);) started += Contains(line, ".StartExposure(");
    return started;
}

class HostFrameSeriesTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }

    std::filesystem::path folder(const std::string &name) const {
        const std::filesystem::path path = output_ / name;
        std::filesystem::create_directories(path);
        return path;
    }

    // A plan of three 1 s lights into `frames` (and previews with png);
    // `step` adds to the step's settings.
    std::string plan(const std::filesystem::path &frames, bool png, const std::string &step = "") const {
        const std::filesystem::path path = output_ / (frames.filename().string() + ".toml");
        std::ofstream(path) << "output = \"" << frames.string() << "\"\n"
                            << (png ? "png = true\n" : "") << "[[step]]\nframes = \"light\"\ncount = 3\ntime = 1\n"
                            << step;
        return path.string();
    }

    // The record of the plan written by plan() into `frames`.
    static std::filesystem::path record(const std::filesystem::path &frames) {
        return frames / (frames.filename().string() + ".progress.json");
    }
    // The paths of the frames it lists.
    static Strings recorded(const std::filesystem::path &frames) {
        std::ifstream in(record(frames));
        const nlohmann::json json = nlohmann::json::parse(in);
        Strings paths;
        for (const nlohmann::json &frame : json.at("frames")) paths.push_back(frame.at("path"));
        return paths;
    }
};

TEST_F(HostFrameSeriesTest, AFailedWriteStopsTheSeriesBeforeAnotherExposureStarts) {
    struct Case {
        const char *name;
        Strings options;
        const char *scratchSize;                                      // a small disk, or none
        std::function<void(const std::filesystem::path &)> change;   // while the first frame exposes
        std::string message;                                          // {} is the folder
        Strings listed;                                               // files named on standard output
    };
    const Case cases[] = {
        // 3 MB hold the first frame's FITS file (2.9 MB) and not its preview.
        {"a preview that does not fit", {"--png"}, "3m", nullptr,
         "cannot write {}/light_0001.png: No space left on device", {"light_0001.fits"}},
        {"the folder replaced by a file", {}, nullptr,
         [](const std::filesystem::path &frames) {
             std::filesystem::rename(frames, frames.string() + ".old");
             std::ofstream(frames) << "not a folder";
         },
         "cannot write {}", {}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path frames = folder(std::to_string(++index));
        std::optional<ScratchDisk> disk;
        if (c.scratchSize) {
            disk.emplace(frames, c.scratchSize);
            if (!disk->problem().empty()) {
                std::printf("skipped: %s\n", disk->problem().c_str());
                continue;
            }
        }
        const std::filesystem::path log = output_ / (std::to_string(index) + ".log");
        RunOptions options;
        if (c.change) {
            options.interruptOn = "frame 1/3";
            options.signal = 0;
            options.onInterrupt = [&] { c.change(frames); };
        }
        Strings args{"--log", log.string(), "expose", "--time", "1", "--count", "3", "--output", frames.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunHost(args, options);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        std::string message = c.message;
        message.replace(message.find("{}"), 2, frames.string());
        EXPECT_TRUE(Contains(run.err, message)) << run.err;
        Strings listed;
        for (const std::string &name : c.listed) listed.push_back((frames / name).string());
        EXPECT_EQ(run.outLines(), listed);
        // The second exposure may have started while the first frame was
        // being written; none starts once the write has failed.
        const int started = ExposuresStarted(log);
        EXPECT_GE(started, 1) << ReadText(log);
        EXPECT_LE(started, 2) << ReadText(log);
        EXPECT_FALSE(Contains(run.err, "frame 3/3")) << run.err;
    }
}

// The signal comes as the first frame has been read out: it is then being
// written (the preview makes that take a while) while the second exposes.
// The first frame is saved whole, the second ends early, and no third
// starts.
TEST_F(HostFrameSeriesTest, ASignalWhileAFrameIsWrittenLeavesItSaved) {
    const std::filesystem::path frames = folder("signal");
    RunOptions options;
    options.interruptOn = ": done";
    const RunResult run =
        RunHost({"expose", "--time", "1", "--count", "3", "--png", "--output", frames.string()}, options);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    const Strings lines = run.outLines();
    ASSERT_GE(lines.size(), 2u) << run.out << run.err;
    EXPECT_EQ(lines[0], (frames / "light_0001.fits").string());
    EXPECT_EQ(lines[1], (frames / "light_0001.png").string());
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(std::filesystem::exists(line));
        if (line.ends_with(".fits")) {
            EXPECT_EQ(ReadFits(line).width, 1388);
        } else {
            EXPECT_TRUE(ReadPngHeader(line).has_value());
        }
    }
    for (const auto &entry : std::filesystem::directory_iterator(frames))
        EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();
    EXPECT_FALSE(Contains(run.err, "frame 3/3")) << run.err;
}

// In a plan, the first frame is written while the second exposes: its
// write failing (the folder replaced by a file meanwhile) ends the plan
// with that failure, and no third exposure starts.
TEST_F(HostFrameSeriesTest, AFailedWriteInAPlanStopsItBeforeAnotherExposureStarts) {
    const std::filesystem::path frames = folder("plan-failing");
    const std::filesystem::path log = output_ / "plan-failing.log";
    RunOptions options;
    options.interruptOn = "frame 1/3";
    options.signal = 0;
    options.onInterrupt = [&] {
        std::filesystem::rename(frames, frames.string() + ".old");
        std::ofstream(frames) << "not a folder";
    };
    const RunResult run = RunHost({"--log", log.string(), "run", plan(frames, false)}, options);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "vantry-host run: cannot write " + frames.string())) << run.err;
    EXPECT_EQ(run.outLines(), Strings{});
    // The second exposure may have started while the first frame was
    // being written; none starts once the write has failed.
    const int started = ExposuresStarted(log);
    EXPECT_GE(started, 1) << ReadText(log);
    EXPECT_LE(started, 2) << ReadText(log);
    EXPECT_FALSE(Contains(run.err, "frame 3/3")) << run.err;
}

// A signal as a plan's first frame has been read out, while it is written
// and the second exposes: the first is saved whole and recorded, the
// second ends early and is not, and no third starts.
TEST_F(HostFrameSeriesTest, APlanInterruptedWhileAFrameIsWrittenRecordsIt) {
    const std::filesystem::path frames = folder("plan-signal");
    RunOptions options;
    options.interruptOn = ": done";
    const RunResult run = RunHost({"run", plan(frames, true), "--json"}, options);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    const Strings lines = run.outLines();
    ASSERT_GE(lines.size(), 2u) << run.out << run.err;
    const nlohmann::json first = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(first.at("path"), (frames / "light_0001.fits").string());
    EXPECT_EQ(first.at("frame"), 1);
    EXPECT_EQ(ReadFits(frames / "light_0001.fits").width, 1388);
    EXPECT_TRUE(ReadPngHeader(frames / "light_0001.png").has_value());
    std::ifstream in(frames / "plan-signal.progress.json");
    const nlohmann::json record = nlohmann::json::parse(in);
    ASSERT_EQ(record.at("frames").size(), 1u) << record.dump(1);
    EXPECT_EQ(record.at("frames")[0].at("path"), (frames / "light_0001.fits").string());
    for (const auto &entry : std::filesystem::directory_iterator(frames))
        EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();
    EXPECT_FALSE(Contains(run.err, "frame 3/3")) << run.err;
}

// A signal ends a plan at any point of its frames: the record lists every
// frame reported written whole, and only those (not one ended early by the
// signal), though its rewrite for the last of them may still have been
// under way, or that frame still being written, as the signal came.
TEST_F(HostFrameSeriesTest, APlanEndedByASignalRecordsEveryFrameItWrote) {
    struct Case {
        const char *name;
        std::string step;          // added to the plan's step
        std::string interruptOn;
        int signal;
    };
    const Case cases[] = {
        {"SIGTERM as the second frame exposes", "", "frame 2/3", SIGTERM},
        {"SIGINT as the third frame exposes", "", "frame 3/3", SIGINT},
        {"SIGHUP in the delay after the first frame", "delay = 30\n", "delay before frame 2/3", SIGHUP},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path frames = folder("plan-ended-" + std::to_string(++index));
        RunOptions options;
        options.interruptOn = c.interruptOn;
        options.signal = c.signal;
        const RunResult run = RunHost({"run", plan(frames, false, c.step), "--json"}, options);
        EXPECT_EQ(run.exitCode, 128 + c.signal) << run.err;
        // The first line is the plan's estimate; then one for each frame.
        Strings written;
        const Strings lines = run.outLines();
        for (size_t i = 1; i < lines.size(); ++i) {
            const nlohmann::json frame = nlohmann::json::parse(lines[i]);
            if (!frame.at("ended_early").get<bool>()) written.push_back(frame.at("path"));
        }
        EXPECT_FALSE(written.empty()) << run.out << run.err;
        EXPECT_EQ(recorded(frames), written) << run.out << run.err;
        for (const std::string &path : written) EXPECT_EQ(ReadFits(path).width, 1388) << path;
        EXPECT_FALSE(std::filesystem::exists(record(frames).string() + ".tmp"));
    }
}

// A record that cannot be rewritten (its temporary file's name, or its own,
// taken by a folder while the first frame exposes) ends the plan with that
// failure, said once, before a third exposure starts; the record on disk is
// still a whole one, listing no frame it could not write.
TEST_F(HostFrameSeriesTest, ARecordThatCannotBeWrittenStopsThePlan) {
    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &)> change;   // given the record
        bool recordLeft;                                              // a readable record is left
    };
    const Case cases[] = {
        {"its temporary file's name taken", [](const std::filesystem::path &file) {
             std::filesystem::create_directory(file.string() + ".tmp");
         }, true},
        {"its own name taken", [](const std::filesystem::path &file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
             std::ofstream(file / "kept") << "a file in the way\n";
         }, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path frames = folder("record-failing-" + std::to_string(++index));
        const std::filesystem::path log = output_ / ("record-failing-" + std::to_string(index) + ".log");
        RunOptions options;
        options.interruptOn = "frame 1/3";
        options.signal = 0;
        options.onInterrupt = [&] { c.change(record(frames)); };
        const RunResult run = RunHost({"--log", log.string(), "run", plan(frames, false)}, options);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string failure = "cannot write the plan's record " + record(frames).string() + ": Is a directory";
        EXPECT_TRUE(Contains(run.err, "vantry-host run: " + failure)) << run.err;
        EXPECT_EQ(run.err.find(failure), run.err.rfind(failure)) << run.err;
        // The first frame was written whole before its record failed.
        const Strings lines = run.outLines();
        ASSERT_FALSE(lines.empty()) << run.err;
        EXPECT_EQ(lines[0], (frames / "light_0001.fits").string());
        const int started = ExposuresStarted(log);
        EXPECT_GE(started, 1) << ReadText(log);
        EXPECT_LE(started, 2) << ReadText(log);
        EXPECT_FALSE(Contains(run.err, "frame 3/3")) << run.err;
        if (c.recordLeft) {
            EXPECT_EQ(recorded(frames), Strings{});
        }
    }
}

// Killed at once (SIGKILL) while its second frame exposes and the first
// one's record may be being rewritten, a plan leaves a record that --resume
// goes on from, to the plan's end.
TEST_F(HostFrameSeriesTest, APlanKilledMidwayResumesFromItsRecord) {
    const std::filesystem::path frames = folder("plan-killed");
    const std::string path = plan(frames, false);
    RunOptions options;
    options.interruptOn = "frame 2/3";
    options.signal = SIGKILL;
    const RunResult killed = RunHost({"run", path}, options);
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
    const RunResult resumed = RunHost({"run", path, "--resume"});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    std::ifstream in(record(frames));
    const nlohmann::json done = nlohmann::json::parse(in);
    EXPECT_TRUE(done.at("complete").get<bool>()) << done.dump(1);
    const Strings paths = recorded(frames);
    EXPECT_EQ(paths.size(), 3u) << done.dump(1);
    for (const std::string &frame : paths) EXPECT_EQ(ReadFits(frame).width, 1388) << frame;
}

}  // namespace
}  // namespace hosttest
