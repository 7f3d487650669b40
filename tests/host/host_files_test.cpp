// The files a night leaves behind: checked before the first exposure,
// written whole or not at all, named as the user asks, described on
// standard output for scripts, and headed with what stackers and plate
// solvers read.
#include <regex>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "host_harness.h"
#include "scratch_disk.h"

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Returns the folder's entry names sorted, so the lists compared below do not depend on the order
// the directory yields them in.
std::vector<std::string> FilesIn(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Every test here starts with the "imager" simulator chosen in its SetUp.
class HostFilesTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }
};

// A full frame of the simulated camera takes 2.9 MB as FITS; 3 MB hold one
// FITS file and not its preview, nor a second frame.
TEST_F(HostFilesTest, AFolderThatCannotTakeTheFrameFailsBeforeTheExposure) {
    struct Case {
        const char *size;
        bool readOnly;
        std::string message;
    };
    // Both cases use a 1 MB disk, which is smaller than one 2.9 MB frame. The read-only case
    // expects a failure to create files, and the writable one expects the room check to fail.
    const Case cases[] = {
        {"1m", true, "cannot create files in the output folder"},
        {"1m", false, "has room for no frame"},
    };
    for (const Case &c : cases) {
        // Each case gets its own folder, named from its size and mode (for example "1m-ro"), and
        // the trace shows that name.
        const std::filesystem::path folder = output_ / (std::string(c.size) + (c.readOnly ? "-ro" : "-rw"));
        SCOPED_TRACE(folder.filename().string());
        std::filesystem::create_directories(folder);
        ScratchDisk disk(folder, c.size, c.readOnly);
        // If the scratch disk cannot be set up, the test is skipped with that reason rather than
        // failing.
        if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
        const RunResult run = RunHost({"expose", "--time", "0.1", "--output", folder.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Contains(run.err, folder.string())) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(Contains(run.err, c.readOnly ? "Read-only file system" : "No space left on device")) << run.err;
        // No "exposing" on standard error shows that the check came before the exposure started.
        EXPECT_FALSE(Contains(run.err, "exposing")) << run.err;
        // An empty folder shows that the failed check left nothing behind.
        EXPECT_TRUE(FilesIn(folder).empty());
    }
}

// The room is checked before every exposure: a second frame that would
// not fit is not exposed. A preview that does not fit is named.
TEST_F(HostFilesTest, AFullDiskNamesTheFileAndTheReasonAndKeepsWhatWasComplete) {
    struct Case {
        Strings options;
        std::string message;
    };
    // Each case fits on 3 MB as far as the first FITS file (2.9 MB). With "--count 2" the second
    // frame does not fit; with "--png" the first frame's preview does not fit.
    const Case cases[] = {
        {{"--count", "2"}, "has room for no frame"},
        {{"--png"}, "cannot write {}/light_0001.png: No space left on device"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const std::filesystem::path folder = output_ / std::to_string(++index);
        std::filesystem::create_directories(folder);
        ScratchDisk disk(folder, "3m");
        if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
        Strings args{"expose", "--time", "0.1", "--output", folder.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunHost(args);
        EXPECT_EQ(run.exitCode, 1);
        std::string message = c.message;
        // The "{}" placeholder becomes the case's folder, giving for example
        // "<folder>/light_0001.png" in the expected message.
        if (const size_t at = message.find("{}"); at != std::string::npos) message.replace(at, 2, folder.string());
        EXPECT_TRUE(Contains(run.err, message)) << run.err;
        EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
        // In the two-frame case, this shows the second exposure never started.
        EXPECT_FALSE(Contains(run.err, "frame 2/2")) << run.err;
        // The first frame is complete and listed; nothing half-written is left.
        EXPECT_EQ(run.outLines(), Strings{(folder / "light_0001.fits").string()});
        EXPECT_EQ(FilesIn(folder), Strings{"light_0001.fits"});
        // A width of 1388 shows the kept file is a whole, unbinned frame.
        EXPECT_EQ(ReadFits(folder / "light_0001.fits").width, 1388);
    }
}

TEST_F(HostFilesTest, NamesFromAPattern) {
    struct Case {
        Strings options;
        Strings names;   // regular expressions, one per file
    };
    // Expected names as regular expressions. "--time 0.2" appears as "0\.2s" and "--bin 2" as
    // "2x2". The dark frame's temperature may read 19 to 21 °C. An unset filter appears as "NA".
    const Case cases[] = {
        {{"--name", "{object}_{filter}_{exposure}_{bin}_{seq}", "--object", "M 31", "--filter", "Ha", "--bin", "2"},
         {"M 31_Ha_0\\.2s_2x2_0001\\.fits"}},
        // Without {seq} the number goes at the end, and counts the frames.
        {{"--name", "{type}-{temp}", "--type", "dark", "--count", "2"},
         {"dark-(19|20|21)C_0001\\.fits", "dark-(19|20|21)C_0002\\.fits"}},
        {{"--name", "{date}T{time}-{seq}-{filter}", "--type", "flat"},
         {"\\d{4}-\\d\\d-\\d\\dT\\d{6}-0001-NA\\.fits"}},
        // A '/' in a value stays out of the folder structure.
        {{"--name", "{object}", "--object", "a/b"}, {"a_b_0001\\.fits"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        Strings args{"expose", "--time", "0.2", "--output", output_.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Strings lines = run.outLines();
        // The counts must match before each printed path is paired by index with its expected
        // name.
        ASSERT_EQ(lines.size(), c.names.size()) << run.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            // A parent equal to the output folder shows that a '/' in a value made no subfolder.
            EXPECT_EQ(std::filesystem::path(lines[i]).parent_path(), output_);
            EXPECT_TRUE(std::regex_match(std::filesystem::path(lines[i]).filename().string(), std::regex(c.names[i])))
                << lines[i];
            // Removing each frame lets the next case number its files from 0001 again.
            std::filesystem::remove(lines[i]);
        }
    }
}

TEST_F(HostFilesTest, JsonDescribesEachFrame) {
    const RunResult run = RunHost({"expose", "--json", "--time", "0.2", "--bin", "2", "--count", "2", "--png",
                                   "--output", output_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Strings lines = run.outLines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(lines[i]);
        const nlohmann::json frame = nlohmann::json::parse(lines[i]);
        // "000" followed by the frame number gives "0001" and "0002"; this holds only for
        // single-digit frame numbers.
        const std::string number = "000" + std::to_string(i + 1);
        EXPECT_EQ(frame.at("path"), (output_ / ("light_" + number + ".fits")).string());
        EXPECT_EQ(frame.at("png"), (output_ / ("light_" + number + ".png")).string());
        EXPECT_EQ(frame.at("type"), "light");
        EXPECT_EQ(frame.at("time"), 0.2);
        EXPECT_EQ(frame.at("ended_early"), false);
        EXPECT_EQ(frame.at("binning"), 2);
        // 694 is the full width of 1388 binned by 2.
        EXPECT_EQ(frame.at("size"), nlohmann::json::array({694, 519}));
        const FitsImage image = ReadFits(frame.at("path").get<std::string>());
        // The JSON temperature must equal the header's CCD-TEMP exactly. The start time is the
        // header's DATE-OBS with "Z" appended.
        EXPECT_EQ(frame.at("temperature").get<double>(), image.number("CCD-TEMP"));
        EXPECT_EQ(frame.at("start"), image.keys.at("DATE-OBS") + "Z");
    }
}

// What the host cannot learn from the camera: kept once, given per run.
TEST_F(HostFilesTest, HeaderSettingsKeptOnceAndGivenPerRun) {
    // The header command stores these values. "6.45,6.5" gives the pixel size in x and then in y.
    const RunResult stored = RunHost({"header", "--telescope", "RC 8", "--focal-length", "1624", "--pixel-size",
                                      "6.45,6.5", "--observer", "A. Night", "--site-lat", "48.15", "--site-long",
                                      "-11.5", "--object", "M 31", "--filter", "L"});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_TRUE(Contains(stored.out, "telescope:     RC 8\n")) << stored.out;
    // The telescope's values are the slot's camera's.
    const std::string kept = "Software\\Software Bisque\\CCDSoft\\FITS Header";
    // The stored bytes include the terminating null, so "1624" is compared as 5 bytes. The focal
    // length sits under the camera's subkey, while the observer sits at the shared key.
    EXPECT_EQ(fake::ReadValue(kept + "\\VantrySim.Camera", "FocalLength").bytes, std::string("1624", 5));
    EXPECT_EQ(fake::ReadValue(kept, "Observer").bytes, std::string("A. Night", 9));

    struct Case {
        Strings options;
        std::map<std::string, std::string> texts;
        std::map<std::string, double> numbers;
    };
    // The first case bins by 2, so the stored pixel sizes double: 6.45 becomes 12.9 and 6.5
    // becomes 13. "NGC 7000" replaces the stored "M 31" for this run only. The second case gives
    // one pixel size for both axes, unbinned, and overrides the stored filter.
    const Case cases[] = {
        {{"--bin", "2", "--object", "NGC 7000"},
         {{"TELESCOP", "RC 8"}, {"OBSERVER", "A. Night"}, {"OBJECT", "NGC 7000"}, {"FILTER", "L"}},
         {{"FOCALLEN", 1624}, {"XPIXSZ", 12.9}, {"YPIXSZ", 13}, {"SITELAT", 48.15}, {"SITELONG", -11.5}}},
        {{"--filter", "Ha", "--pixel-size", "3.76"}, {{"FILTER", "Ha"}}, {{"XPIXSZ", 3.76}, {"YPIXSZ", 3.76}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        Strings args{"expose", "--time", "0.1", "--output", output_.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const FitsImage image = ReadFits(run.outLines().at(0));
        for (const auto &[key, value] : c.texts) {
            // Asserting that the key exists first makes a missing key fail the test instead of
            // throwing from at().
            ASSERT_TRUE(image.keys.count(key)) << key;
            EXPECT_EQ(image.keys.at(key), value) << key;
        }
        for (const auto &[key, value] : c.numbers) EXPECT_DOUBLE_EQ(image.number(key), value) << key;
        std::filesystem::remove(run.outLines()[0]);
    }

    // An empty value removes the stored one.
    ASSERT_EQ(RunHost({"header", "--object", "", "--telescope", ""}).exitCode, 0);
    // Only the cleared settings are gone: OBJECT and TELESCOP are absent, while the stored FILTER
    // is still written.
    const RunResult run = RunHost({"expose", "--time", "0.1", "--output", output_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const FitsImage image = ReadFits(run.outLines().at(0));
    EXPECT_FALSE(image.keys.count("OBJECT"));
    EXPECT_FALSE(image.keys.count("TELESCOP"));
    EXPECT_EQ(image.keys.at("FILTER"), "L");
}

}  // namespace
}  // namespace hosttest
