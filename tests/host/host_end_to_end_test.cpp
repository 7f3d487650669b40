// vantry-host as a user runs it: settings, exposures, status, cooling,
// guiding and early ends, through the real plug-in and simulated camera.
//
// Pixel checks compare the FITS file with a reference frame that this test
// takes from the simulated camera directly: a fresh camera renders the same
// request identically (a fixed star field, noise seeded by the exposure's
// number), so the host's file must hold exactly the driver's ImageArray,
// row padding and all other host-side handling notwithstanding.
#include <cctype>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "host_harness.h"

namespace hosttest {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// "yyyy-mm-ddThh:mm:ss.mmm"
bool IsIsoWithMilliseconds(const std::string &text) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    return true;
}

// Index of the first pixel that differs, or -1.
long FirstDifference(const FitsImage &image, const std::vector<int32_t> &reference) {
    if (image.pixels.size() != reference.size()) return 0;
    for (size_t i = 0; i < reference.size(); ++i)
        if (image.pixels[i] != static_cast<uint16_t>(reference[i])) return static_cast<long>(i);
    return -1;
}

class HostExposeTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }
};

TEST_F(HostExposeTest, LightFrameHoldsTheDriversImageAndTheHeader) {
    const auto before = std::chrono::system_clock::now();
    const RunResult run = RunHost({"expose", "--time", "0.5", "--png", "--output", output_.string(), "--prefix", "m31"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto after = std::chrono::system_clock::now();

    const Strings expected{(output_ / "m31_0001.fits").string(), (output_ / "m31_0001.png").string()};
    ASSERT_EQ(run.outLines(), expected);

    const FitsImage image = ReadFits(expected[0]);
    // The simulated chip is 1391 wide; the plug-in offers the largest
    // multiple of 4.
    EXPECT_EQ(image.width, 1388);
    EXPECT_EQ(image.height, 1039);
    EXPECT_EQ(image.bitpix, 16);
    EXPECT_EQ(image.number("BZERO"), 32768);
    EXPECT_EQ(image.number("EXPTIME"), 0.5);
    EXPECT_EQ(image.keys.at("IMAGETYP"), "Light Frame");
    EXPECT_EQ(image.number("XBINNING"), 1);
    EXPECT_EQ(image.number("YBINNING"), 1);
    EXPECT_EQ(image.number("XORGSUBF"), 0);
    EXPECT_EQ(image.number("YORGSUBF"), 0);
    // The camera's own name, as its driver gives it.
    EXPECT_EQ(image.keys.at("INSTRUME"), "Vantry Simulator");
    EXPECT_EQ(image.keys.at("ROWORDER"), "TOP-DOWN");
    // The simulated chip sits at the ambient 20 C with its cooler off: it
    // was held at no set-point.
    EXPECT_NEAR(image.number("CCD-TEMP"), 20.0, 0.5);
    EXPECT_FALSE(image.keys.count("SET-TEMP"));
    EXPECT_FALSE(image.keys.count("ENDEARLY"));
    EXPECT_TRUE(image.keys.count("DATE"));

    // DATE-OBS: the UTC start, in milliseconds, between the run's ends.
    const std::string dateObs = image.keys.at("DATE-OBS");
    ASSERT_TRUE(IsIsoWithMilliseconds(dateObs)) << dateObs;
    std::tm utc{};
    int millis = 0;
    sscanf(dateObs.c_str(), "%d-%d-%dT%d:%d:%d.%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour, &utc.tm_min,
           &utc.tm_sec, &millis);
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const auto start = std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(millis);
    EXPECT_GE(start, before - std::chrono::milliseconds(1));
    EXPECT_LE(start, after);

    const std::vector<int32_t> reference = ReferenceFrame({1, 0, 0, 1388, 1039, 0.5, true});
    EXPECT_EQ(FirstDifference(image, reference), -1);

    const auto png = ReadPngHeader(expected[1]);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1388u);
    EXPECT_EQ(png->height, 1039u);
    EXPECT_EQ(png->bitDepth, 8);
    EXPECT_EQ(png->colourType, 0);   // grey
}

// Binning and sub-frames, including widths whose rows the host pads.
TEST_F(HostExposeTest, BinningAndSubFrameSetTheFrame) {
    struct Case {
        Strings options;
        FrameRequest frame;   // what the driver must have been asked for
    };
    const Case cases[] = {
        {{"--bin", "2"}, {2, 0, 0, 694, 519, 0.2, true}},
        {{"--subframe", "100,200,301,250"}, {1, 100, 200, 201, 50, 0.2, true}},
        {{"--bin", "3", "--subframe", "5,7,110,64"}, {3, 5, 7, 105, 57, 0.2, true}},
        {{"--bin", "4", "--subframe", "340,250,347,259"}, {4, 340, 250, 7, 9, 0.2, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        Strings args{"expose", "--time", "0.2", "--output", output_.string(), "--prefix",
                     "bin" + std::to_string(c.frame.bin)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.outLines().size(), 1u);

        const FitsImage image = ReadFits(run.outLines()[0]);
        EXPECT_EQ(image.width, c.frame.numX);
        EXPECT_EQ(image.height, c.frame.numY);
        EXPECT_EQ(image.number("XBINNING"), c.frame.bin);
        EXPECT_EQ(image.number("YBINNING"), c.frame.bin);
        EXPECT_EQ(image.number("XORGSUBF"), c.frame.startX);
        EXPECT_EQ(image.number("YORGSUBF"), c.frame.startY);
        EXPECT_EQ(FirstDifference(image, ReferenceFrame(c.frame)), -1);
        std::filesystem::remove(run.outLines()[0]);
    }
}

TEST_F(HostExposeTest, RefusesFramesOutsideTheCamera) {
    struct Case {
        Strings args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--bin", "5"}, 1, "offers binning 1 to 4, not 5"},
        {{"--bin", "2", "--subframe", "0,0,695,10"}, 2, "--subframe must lie within the binned chip, 0,0,694,519"},
        {{"--subframe", "10,10,10,20"}, 2, "LEFT < RIGHT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Strings args{"expose", "--time", "0.1", "--output", output_.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunHost(args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
    EXPECT_TRUE(OutputFiles().empty());
}

// A camera without a shutter cannot take a dark frame by itself: the
// plug-in asks the user to cover it, for dark-taken types only. Nobody can
// answer an unattended run, so such a frame needs --yes; without it the
// run is refused and nothing is saved.
TEST_F(HostExposeTest, DarkFrameOnACameraWithoutAShutterNeedsItCovered) {
    struct Case {
        const char *hasShutter;
        const char *type;
        Strings answer;
        const char *imageType;   // null: refused
        bool box;
    };
    const Case cases[] = {
        {"False", "dark", {"--yes"}, "Dark Frame", true},
        {"False", "bias", {"--yes"}, "Bias Frame", true},
        {"False", "autodark", {"--yes"}, "Dark Frame", true},
        {"False", "dark", {}, nullptr, true},
        {"False", "bias", {"--no"}, nullptr, true},
        {"False", "flat", {}, "Flat Field", false},
        {"True", "dark", {}, "Dark Frame", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " with HasShutter " + c.hasShutter + " " + testing::PrintToString(c.answer));
        SetSimulator("HasShutter", c.hasShutter);
        Strings args{"expose", "--type", c.type, "--output", output_.string(), "--prefix", c.type};
        if (std::string(c.type) != "bias") args.insert(args.end(), {"--time", "0.1"});
        args.insert(args.end(), c.answer.begin(), c.answer.end());
        const RunResult run = RunHost(args);
        EXPECT_EQ(Contains(run.err, "[Dark Frame] Dark Frame: Cover your camera"), c.box) << run.err;
        if (!c.imageType) {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_TRUE(Contains(run.err, "cover it, and pass --yes")) << run.err;
            EXPECT_TRUE(OutputFiles().empty());
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.outLines().size(), 1u);
        EXPECT_EQ(ReadFits(run.outLines()[0]).keys.at("IMAGETYP"), c.imageType);
        std::filesystem::remove(run.outLines()[0]);
    }
}

TEST_F(HostExposeTest, NeverOverwritesAnExistingFile) {
    const auto kept = output_ / "light_0001.fits";
    { std::ofstream(kept) << "someone's data"; }
    const RunResult run = RunHost({"expose", "--time", "0.1", "--count", "2", "--png", "--output", output_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const Strings expected{(output_ / "light_0002.fits").string(), (output_ / "light_0002.png").string(),
                           (output_ / "light_0003.fits").string(), (output_ / "light_0003.png").string()};
    EXPECT_EQ(run.outLines(), expected);
    std::ifstream keptFile(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptFile), {}), "someone's data");
    // The second frame is a frame of its own, taken after the first.
    const FitsImage first = ReadFits(expected[0]), second = ReadFits(expected[2]);
    EXPECT_EQ(second.width, 1388);
    EXPECT_LT(first.keys.at("DATE-OBS"), second.keys.at("DATE-OBS"));
    EXPECT_NE(first.pixels, second.pixels);
}

// Ending early: a camera that can stop delivers the shortened frame, which
// is saved; a camera that can only abort delivers nothing.
TEST_F(HostExposeTest, EndingAnExposureEarly) {
    struct Case {
        const char *canStop;
        bool saved;
    };
    for (const Case &c : {Case{"True", true}, Case{"False", false}}) {
        SCOPED_TRACE(std::string("CanStopExposure ") + c.canStop);
        SetSimulator("CanStopExposure", c.canStop);
        SetSimulator("CanAbortExposure", "True");
        const RunResult run = RunHost({"abort", "--time", "20", "--after", "0.5", "--output", output_.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Nothing is waited for once the camera has aborted (it used to be
        // a fixed 5 s): the host knows it aborted, and says so.
        if (!c.saved) {
            EXPECT_TRUE(Contains(run.err, "exposure aborted after")) << run.err;
            EXPECT_FALSE(Contains(run.err, "waiting for what the camera delivers")) << run.err;
        }
        ASSERT_EQ(run.outLines().size(), c.saved ? 1u : 0u) << run.out;
        if (c.saved) {
            // Marked, so that it can be kept out of a stack.
            EXPECT_EQ(run.outLines()[0], (output_ / "light_0001_ended-early.fits").string());
            const FitsImage image = ReadFits(run.outLines()[0]);
            EXPECT_EQ(image.keys.at("ENDEARLY"), "T");
            // The time at which the end was asked for: half a second and a poll or so.
            const double exposed = image.number("EXPTIME");
            EXPECT_GE(exposed, 0.5);
            EXPECT_LT(exposed, 2.0);
            std::filesystem::remove(run.outLines()[0]);
        } else {
            EXPECT_TRUE(Contains(run.err, "delivered no image")) << run.err;
        }
    }
}

// Ctrl-C, and the signals a script or a closed terminal sends, all end the
// running exposure early, keep what the camera delivers, start no further
// frame, and leave with the status a shell expects of that signal.
TEST_F(HostExposeTest, SignalsEndTheExposureAndKeepWhatStopDelivered) {
    struct Case {
        int signal;
        int exitCode;
    };
    for (const Case &c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(c.signal));
        RunOptions options;
        options.interruptOn = "exposing";
        options.signal = c.signal;
        const RunResult run = RunHost({"expose", "--time", "30", "--count", "3", "--output", output_.string()}, options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, "interrupted")) << run.err;
        // One frame, shortened and marked so; no further frame started.
        ASSERT_EQ(run.outLines().size(), 1u) << run.out;
        EXPECT_EQ(run.outLines()[0], (output_ / "light_0001_ended-early.fits").string());
        EXPECT_LT(ReadFits(run.outLines()[0]).number("EXPTIME"), 5.0);
        std::filesystem::remove(run.outLines()[0]);
    }
}

// A signal during the read-out ends nothing early: the exposure is over and
// whole, so it is saved under its plain name, without ENDEARLY, for its
// full time; the series still stops there.
TEST_F(HostExposeTest, ASignalDuringTheReadoutKeepsTheWholeExposure) {
    // A 16 MP chip reads out for the longest the simulator takes (0.8 s).
    SetSimulator("CameraXSize", "4096");
    SetSimulator("CameraYSize", "4096");
    RunOptions options;
    options.interruptOn = "reading out";
    options.stderrTerminal = true;
    const RunResult run = RunHost({"expose", "--time", "1", "--count", "2", "--output", output_.string()}, options);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    ASSERT_EQ(run.outLines().size(), 1u) << run.out;
    EXPECT_EQ(run.outLines()[0], (output_ / "light_0001.fits").string());
    const FitsImage image = ReadFits(run.outLines()[0]);
    EXPECT_EQ(image.keys.count("ENDEARLY"), 0u);
    EXPECT_DOUBLE_EQ(image.number("EXPTIME"), 1.0);
}

// Progress tells how long an exposure has left: on a terminal in its bar,
// otherwise in a line every 10 s, so that a log shows a long exposure is
// still going.
TEST_F(HostExposeTest, ProgressShowsTheTimeLeft) {
    RunOptions terminal;
    terminal.stderrTerminal = true;
    const RunResult bar = RunHost({"expose", "--time", "2", "--output", output_.string()}, terminal);
    ASSERT_EQ(bar.exitCode, 0) << bar.err;
    EXPECT_TRUE(Contains(bar.err, "\r\033[K")) << bar.err;
    EXPECT_TRUE(Contains(bar.err, "exposing, 2 s left")) << bar.err;
    EXPECT_TRUE(Contains(bar.err, "exposing, 1 s left")) << bar.err;

    const RunResult plain = RunHost({"expose", "--time", "11", "--output", output_.string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::regex exposing("exposing, ([0-9]+) s left\n");
    std::vector<int> left;
    for (auto it = std::sregex_iterator(plain.err.begin(), plain.err.end(), exposing); it != std::sregex_iterator(); ++it)
        left.push_back(std::stoi((*it)[1]));
    ASSERT_EQ(left.size(), 2u) << plain.err;
    EXPECT_EQ(left[0], 11);
    EXPECT_LE(left[1], 1);
    EXPECT_FALSE(Contains(plain.err, "\r")) << plain.err;
}

class HostSettingsTest : public HostTest {};

// The colour question is answered by --color, else by --yes/--no, else by
// the stored answer: an unattended run never waits for an answer.
TEST_F(HostSettingsTest, StoresTheChosenDriverAndTheColourAnswerPerSlot) {
    struct Case {
        Strings answers;
        DWORD colour;
        const char *described;
    };
    const Case cases[] = {
        {{"--color", "yes"}, 1, "single-shot colour"},
        {{}, 1, "single-shot colour"},
        {{"--color", "no", "--yes"}, 0, "monochrome"},
        {{}, 0, "monochrome"},
        {{"--yes"}, 1, "single-shot colour"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answers));
        Strings args{"settings", "--slot", "guider", "--driver", kSimulatorProgId};
        args.insert(args.end(), c.answers.begin(), c.answers.end());
        const RunResult run = RunHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, std::string("guider: Vantry Simulated Camera (VantrySim.Camera), ") + c.described + "\n");
        // The chooser lists descriptions; the host picked the simulator's.
        EXPECT_TRUE(Contains(run.err, "[Choose a Camera driver] Vantry Simulated Camera")) << run.err;
        EXPECT_TRUE(Contains(run.err, "[Single-Shot Color?] Is this a single-shot color camera?")) << run.err;
        EXPECT_EQ(fake::ReadValue(PluginKey(), "Guider").bytes, kSimulatorProgId);
        EXPECT_EQ(fake::ReadDword(PluginKey(), "GuiderColor"), c.colour);
        EXPECT_FALSE(fake::ReadValue(PluginKey(), "Imager").found);
    }
}

TEST_F(HostSettingsTest, WithoutOptionsOnlyShows) {
    ChooseSimulator("imager", true);
    const RunResult run = RunHost({"settings"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "imager: Vantry Simulated Camera (VantrySim.Camera), single-shot colour\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fake::ReadDword(PluginKey(), "ImagerColor"), 1u);
}

TEST_F(HostSettingsTest, RefusesADriverThatIsNotRegistered) {
    const RunResult run = RunHost({"settings", "--driver", "Nobody.Camera"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "Nobody.Camera is not registered")) << run.err;
    EXPECT_FALSE(fake::ReadValue(PluginKey(), "Imager").found);
}

TEST_F(HostSettingsTest, MissingDriverChoiceShowsTheBoxAndFails) {
    const RunResult run = RunHost({"expose", "--time", "0.1", "--output", output_.string()});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.err, "[Error] No ASCOM Camera Selected (Check Settings)")) << run.err;
    EXPECT_TRUE(Contains(run.err, "CCEstablishLink failed: 206 (not available)")) << run.err;
    EXPECT_TRUE(OutputFiles().empty());
}

// A colour slot switches the host's colour setting on through the host's
// automation object when it links; when the plug-in unloads, it clears the
// host's colour settings of the slot that is monochrome.
TEST_F(HostSettingsTest, ColourSlotSwitchesTheHostOnAndUnloadResetsTheOther) {
    for (int colourSlot : {0, 1}) {
        SCOPED_TRACE("colour slot " + std::to_string(colourSlot));
        const int monoSlot = 1 - colourSlot;
        const char *names[] = {"imager", "guider"};
        ChooseSimulator(names[colourSlot], true);
        ChooseSimulator(names[monoSlot], false);
        fake::WriteDword(HostSlotKey(colourSlot), "m_bColorCCD", 0);
        // Left over from a colour camera the monochrome slot had before.
        fake::WriteDword(HostSlotKey(monoSlot), "m_bColorCCD", 255);
        fake::WriteDword(HostSlotKey(monoSlot), "m_bDisplayImageInColor", 1);

        const RunResult run = RunHost({"status", "--slot", names[colourSlot]});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(fake::ReadDword(HostSlotKey(colourSlot), "m_bColorCCD"), 255u);
        EXPECT_EQ(fake::ReadDword(HostSlotKey(monoSlot), "m_bColorCCD"), 0u);
        EXPECT_EQ(fake::ReadDword(HostSlotKey(monoSlot), "m_bDisplayImageInColor"), 0u);
        // The host's object is named in the registry once, like an
        // installed program's, and not written again at every command.
        EXPECT_TRUE(fake::KeyExists("CCDSoft.Camera\\CLSID", HKEY_CLASSES_ROOT));
    }
}

class HostCameraTest : public HostTest {
protected:
    void SetUp() override { ChooseSimulator("imager", false); }
};

TEST_F(HostCameraTest, StatusShowsWhatThePluginReports) {
    const RunResult run = RunHost({"status"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char *line : {"Plug-in:      ASCOM Camera (device id 10000)\n",
                             "Driver:       Vantry Simulated Camera (VantrySim.Camera)\n",
                             "Chip:         1388 x 1039 pixels\n", "Binning:      1x1 2x2 3x3 4x4\n",
                             "Maximum ADU:  65535\n", "Cooler:       off\n"})
        EXPECT_TRUE(Contains(run.out, line)) << run.out;
}

// The camera keeps its cooler between commands, as a real one does: the
// next command's frame is taken cold, at the set-point.
TEST_F(HostCameraTest, CoolingReachesTheSetPointAndTheNextFrameIsCold) {
    SetSimulator("CoolingRate", "50");
    const RunResult run = RunHost({"cool", "--setpoint", "-5", "--wait", "30"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    double ccd = 100, setPoint = 100;
    ASSERT_EQ(sscanf(run.out.c_str(), "CCD %lf C, set-point %lf C, cooler on", &ccd, &setPoint), 2) << run.out;
    EXPECT_NEAR(ccd, -5.0, 0.5);
    EXPECT_EQ(setPoint, -5.0);

    const RunResult frame = RunHost({"expose", "--time", "0.1", "--output", output_.string()});
    ASSERT_EQ(frame.exitCode, 0) << frame.err;
    const FitsImage image = ReadFits(output_ / "light_0001.fits");
    EXPECT_EQ(image.number("SET-TEMP"), -5.0);
    EXPECT_NEAR(image.number("CCD-TEMP"), -5.0, 0.5);
}

TEST_F(HostCameraTest, CapabilitiesTheCameraLacks) {
    struct Case {
        const char *setting;
        Strings args;
        std::string message;
    };
    const Case cases[] = {
        {"CanSetCCDTemperature", {"cool", "--setpoint", "0"}, "cannot be regulated (not available)"},
        {"CanPulseGuide", {"guide", "--east", "100"}, "CCActivateRelays failed: 206 (not available)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        SetSimulator(c.setting, "False");
        const RunResult run = RunHost(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        SetSimulator(c.setting, "True");
    }
}

TEST_F(HostCameraTest, GuidePulsesByThePairsDifference) {
    const RunResult run = RunHost({"guide", "--east", "300", "--west", "100", "--south", "50"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "pulse east 200 ms, south 50 ms\n");
}

}  // namespace
}  // namespace hosttest
