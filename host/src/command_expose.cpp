// expose and abort: frames through the plug-in, saved as FITS (and PNG).
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <strings.h>

#include "carried_write.h"
#include "commands.h"
#include "console.h"
#include "cooling.h"
#include "exposure_cycle.h"
#include "file_writers.h"
#include "frame_files.h"
#include "frame_saving.h"
#include "frame_sink.h"
#include "frame_statistics.h"
#include "header_settings.h"
#include "interrupt.h"
#include "light_panel.h"
#include "link_answers.h"
#include "output_files.h"
#include "registry.h"
#include "results.h"

namespace host {

namespace {

struct PictureTypeName {
    const char *name;
    enumPictureType2 type;
};
constexpr PictureTypeName kPictureTypes[] = {
    {"light", PICTURE_LIGHT}, {"bias", PICTURE_BIAS},         {"dark", PICTURE_DARK},
    {"flat", PICTURE_FLAT_FIELD}, {"autodark", PICTURE_AUTO_DARK},
};

const PictureTypeName &ParsePictureType(const std::optional<std::string> &text) {
    if (!text) return kPictureTypes[0];
    for (const PictureTypeName &entry : kPictureTypes)
        if (strcasecmp(text->c_str(), entry.name) == 0) return entry;
    throw UsageError("--type is light, bias, dark, flat or autodark, not \"" + *text + "\"");
}

struct Region {
    int left, top, right, bottom;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

Region ChooseRegion(const ParsedOptions &options, int chipWidth, int chipHeight) {
    if (!options.has("subframe")) return {0, 0, chipWidth, chipHeight};
    const std::vector<long> edges = ParseIntegerList("subframe", *options.value("subframe"), 4);
    const Region region{static_cast<int>(edges[0]), static_cast<int>(edges[1]), static_cast<int>(edges[2]),
                        static_cast<int>(edges[3])};
    if (region.left < 0 || region.top < 0 || region.right > chipWidth || region.bottom > chipHeight ||
        region.width() < 1 || region.height() < 1)
        throw UsageError("--subframe must lie within the binned chip, 0,0," + std::to_string(chipWidth) + "," +
                         std::to_string(chipHeight) + ", with LEFT < RIGHT and TOP < BOTTOM");
    return region;
}

std::string Instrument(int slot) {
    const SlotChoice choice = ReadSlotChoice(slot);
    return choice.description.empty() ? choice.progId : choice.description;
}

std::string Describe(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// A FITS file of a frame of the region: the header's blocks and the
// pixels, in whole 2880-byte records.
uintmax_t FitsBytes(const Region &region) {
    const uintmax_t data =
        uintmax_t{2} * static_cast<uintmax_t>(region.width()) * static_cast<uintmax_t>(region.height());
    return (data + 2879) / 2880 * 2880 + 2 * 2880;
}

void RunFrames(CommandContext &context, const ParsedOptions &options, bool endEarly) {
    const PictureTypeName &type = ParsePictureType(options.value("type"));
    const long bin = options.integer("bin", 1, 1, 64);
    const double seconds = options.real("time", type.type == PICTURE_BIAS ? 0.0 : 1.0);
    if (seconds < 0) throw UsageError("--time must not be negative");
    // A bias is the readout of an unexposed chip: a time would make it a dark.
    if (type.type == PICTURE_BIAS && seconds != 0)
        throw UsageError("a bias has no exposure time: leave --time out (or give 0), or take --type dark");
    const long count = endEarly ? 1 : options.integer("count", 1, 1, 1000000);
    std::optional<double> endAfter;
    if (endEarly) {
        if (!options.has("time")) throw UsageError("--time is needed: the exposure to start and end early");
        endAfter = options.real("after", seconds / 2);
        if (*endAfter < 0) throw UsageError("--after must not be negative");
    }
    if (options.has("name") && options.has("prefix")) throw UsageError("--name and --prefix contradict each other");
    FitsHeader header;
    FillHeader(context.slot, options, header);
    // A plan's step probes its folder at its first frame only: the test
    // file's sync on every frame would cost as much as the frame's own,
    // and a frame that cannot be written there stops the plan anyway.
    const bool stepUnderWay = context.carriedWrite && context.carriedWrite->namer;
    const OutputFolder folder(options.value("output").value_or("."), !stepUnderWay);
    FrameNamer namer(folder.directory(), options.value("name"), options.value("prefix").value_or(type.name));
    NameFields fields;
    fields.type = type.name;
    fields.object = header.object;
    fields.filter = header.filter;
    fields.binning = static_cast<int>(bin);
    fields.exposureSeconds = seconds;
    fields.start = std::chrono::system_clock::now();
    // A name the folder cannot take is the user's to change, before any
    // light is spent.
    namer.checkLength(fields);
    folder.reportLeftovers();
    const bool png = options.has("png");
    const bool json = options.has("json");

    PluginCamera &camera = context.plugin.camera(context.slot);
    const auto slot = static_cast<enumWhichCCD2>(context.slot);
    // The handlers before the panel is switched and the camera linked: a
    // signal meanwhile ends the run before its first frame, and the panel
    // is put back as the run unwinds.
    InterruptScope interrupts;
    // Before the link: the driver reads its panel setting when it connects.
    const LightPanelScope panel(camera, context.slot, type.type);
    // The camera's own name and largest value, as the driver tells them
    // while the plug-in links it (a plan, inside whose link this runs, read
    // them at its own).
    CameraFacts facts = context.cameraFacts ? *context.cameraFacts : CameraFacts{};
    std::optional<LinkAnswers> answers;
    if (!context.cameraFacts && !CameraLink::Held(camera)) answers.emplace();
    CameraLink link(camera, context.slot);
    if (answers) {
        facts = {answers->cameraName(), answers->maxAdu()};
        answers.reset();
    }
    if (InterruptCount() > 0) throw HostError("interrupted", InterruptExitCode());

    int bins = 0;
    CheckResult(camera.CCGetNumBins(ZZCAM2_ASCOM, slot, bins), "CCGetNumBins");
    if (bin > bins)
        throw HostError("this camera offers binning 1 to " + std::to_string(bins) + ", not " + std::to_string(bin));
    const int binning = static_cast<int>(bin);
    int chipWidth = 0, chipHeight = 0, untouched = 0;
    CheckResult(camera.CCGetChipSize(ZZCAM2_ASCOM, slot, binning, binning, 0, chipWidth, chipHeight, untouched),
                "CCGetChipSize");
    const Region region = ChooseRegion(options, chipWidth, chipHeight);
    // A frame that cannot be saved must not be taken.
    folder.checkRoomFor(FitsBytes(region));
    LoadFileWriters();
    CheckResult(camera.CCSetBinnedSubFrame(ZZCAM2_ASCOM, slot, region.left, region.top, region.right, region.bottom),
                "CCSetBinnedSubFrame");

    header.imageType = ImageTypeName(type.type);
    header.binX = header.binY = binning;
    header.originX = region.left;
    header.originY = region.top;
    header.instrument = facts.name.empty() ? Instrument(context.slot) : facts.name;
    const auto saturation = static_cast<uint32_t>(std::clamp<long>(facts.maxAdu.value_or(65535), 1, 65535));
    header.comment = "Taken by vantry-host through the Vantry camera plug-in.";

    // Each frame is written while the next one exposes (see frame_saving.h);
    // within a plan's step, also the frame of the call before this one.
    CarriedWrite own;
    CarriedWrite &writes = context.carriedWrite ? *context.carriedWrite : own;
    // The buffer being written from stays as it is: a frame of another size
    // waits for that write.
    if (writes.busy() && (writes.buffer.width() != region.width() || writes.buffer.height() != region.height()))
        writes.finish();
    if (!writes.busy()) {
        writes.saving.reset();
        writes.namer.emplace(std::move(namer));
        writes.saving.emplace(*writes.namer, writes.writer, png, json, context.frameSink);
    }
    FrameBuffer &buffer = writes.buffer;
    buffer.resize(region.width(), region.height());
    FrameSaving &saving = *writes.saving;
    const FrameRequest request{context.slot, seconds, type.type, endAfter, &context.dialogs,
                               [&saving] { saving.finish(); }};

    // Within a plan's step: the frames' place in the step and the plan.
    const std::string place = options.value(kFramePlace).value_or("");
    const long firstFrame = options.integer(kFirstFrame, 1, 1, 1000000);
    const long stepFrames = options.integer(kFramesInStep, count, 1, 1000000);
    const long planFrames = options.integer(kFramesInPlan, 0, 0, LONG_MAX);
    const long framesBefore = options.integer(kFramesBefore, 0, 0, LONG_MAX);
    const std::string planLeft = options.value(kPlanTimeLeft).value_or("");
    for (long frame = 1; frame <= count && InterruptCount() == 0; ++frame) {
        // Other files may have filled the disk since the last frame: a
        // frame that cannot be saved is not exposed.
        if (frame > 1 || saving.busy()) CheckRoomForNextFrame(folder, FitsBytes(region), saving);
        const std::string number = "frame " + std::to_string(firstFrame + frame - 1) + "/" + std::to_string(stepFrames);
        const std::string inPlan = planFrames > 0 ? " (plan " + std::to_string(framesBefore + frame) + "/" +
                                                        std::to_string(planFrames) +
                                                        (planLeft.empty() ? "" : ", " + planLeft + " left") + ")"
                                                  : std::string();
        WarnWhenOffSetPoint(camera, number);
        Progress progress((place.empty() ? "" : place + " ") + number + inPlan + " " + type.name + " " +
                          Describe(seconds) + " " + std::to_string(region.width()) + "x" +
                          std::to_string(region.height()) + " bin " + std::to_string(binning));
        const auto captured = CaptureFrame(camera, request, buffer, progress);
        if (!captured) {
            PrintMessage("the exposure was ended and the camera delivered no image: nothing saved");
            break;
        }
        header.exposureSeconds = captured->exposureSeconds;
        header.start = captured->start;
        header.ccdTemperature = captured->ccdTemperature;
        header.setPoint = captured->setPoint;
        header.endedEarly = captured->endedEarly;
        // The name says what was asked for; the header what was exposed.
        fields.exposureSeconds = seconds;
        fields.temperature = captured->ccdTemperature;
        fields.start = captured->start;
        fields.endedEarly = captured->endedEarly;
        const FrameStatistics statistics = MeasureFrame(buffer.view(), saturation);
        if (context.frameSink) context.frameSink->annotate(header, statistics, captured->endedEarly);
        saving.start(buffer.view(), header, fields, statistics);
    }
    // A plan's frame is written while its next one exposes; the plan
    // finishes the last write of a step.
    if (&writes == &own || InterruptCount() > 0) saving.finish();
    if (InterruptCount() > 0) throw HostError("interrupted", InterruptExitCode());
}

void RunExpose(CommandContext &context, const ParsedOptions &options) { RunFrames(context, options, false); }
void RunAbort(CommandContext &context, const ParsedOptions &options) { RunFrames(context, options, true); }

const std::vector<OptionSpec> &FrameOptions() {
    static const std::vector<OptionSpec> options = [] {
        std::vector<OptionSpec> list = {
            {"bin", "N", "binning of both axes (default: 1)", ValueKind::Integer},
            {"subframe", "LEFT,TOP,RIGHT,BOTTOM", "region in binned pixels (default: the whole binned chip)"},
            {"type", "TYPE", "light, bias, dark, flat or autodark (default: light)"},
            {"time", "SECONDS", "exposure time (default: 1; a bias takes none)", ValueKind::Real},
            {"output", "DIR", "folder for the files (default: the current one)"},
            {"prefix", "NAME", "file names NAME_0001.fits, ... (default: the type)"},
            {"name", "PATTERN", "file names from a pattern of fields (see below)"},
            {"png", nullptr, "also write an 8-bit PNG preview with an automatic stretch"},
            {"json", nullptr, "print one JSON object per frame instead of the paths"},
        };
        list.insert(list.end(), HeaderOptions().begin(), HeaderOptions().end());
        return list;
    }();
    return options;
}

std::vector<OptionSpec> With(std::vector<OptionSpec> extra) {
    std::vector<OptionSpec> options = FrameOptions();
    options.insert(options.begin() + 4, extra.begin(), extra.end());
    return options;
}

// What expose and abort say of the files they write.
const std::string &FilesHelp() {
    static const std::string help =
        std::string("Existing files are never overwritten: a frame's number follows the highest\n"
                    "number of its name in the folder, and several processes may save into one\n"
                    "folder (a name taken meanwhile passes to the next number). Each file is\n"
                    "written under a temporary name (NAME.fits.part) and renamed as soon as it is\n"
                    "complete; .part files left by a killed run are listed at the start and left\n"
                    "alone. The output folder is checked before the first exposure (a folder\n"
                    "where no file can be created fails at once) and its free space before every\n"
                    "exposure: a frame that would not fit is not taken. A name too long for the\n"
                    "folder, or with control characters, is refused before the first exposure.\n"
                    "A write that fails names the file and the reason (\"No space left on device\").\n"
                    "Each frame of a series is written while the camera takes the next one; a\n"
                    "write that fails stops the series before another exposure starts.\n\n"
                    "FITS files hold 16-bit unsigned pixels (BZERO 32768), the first row being the\n"
                    "first the camera reads out, the top (ROWORDER = 'TOP-DOWN'). SET-TEMP is\n"
                    "written only while the cooler is on. The telescope, site, observer, object\n"
                    "and filter come from the options above or else from `vantry-host header`;\n"
                    "texts longer than a header card go on over CONTINUE cards (LONGSTRN).\n\n"
                    "--name PATTERN builds each name from these fields (\"{object}_{filter}_{seq}\"):\n") +
        FrameNamer::FieldHelp() +
        "A pattern without {seq} gets \"_{seq}\" at its end. A frame ended early has\n"
        "\"_ended-early\" at the end of its name and ENDEARLY = T in its header.\n\n"
        "With --json, each frame is one line of standard output: an object with path,\n"
        "png (when written), type, time (s exposed), ended_early, binning, size [width,\n"
        "height], temperature (C, or null), start and end (UTC), and the pixels' median,\n"
        "mean, deviation (standard) and saturated (how many reached the camera's largest\n"
        "value). A path that is not UTF-8 has its odd bytes shown as U+FFFD, and is\n"
        "given exactly in path_hex (png_hex).\n\n"
        "The header has DATE-OBS and DATE-END, MJD-OBS and MJD-END (the exposure's start\n"
        "and end), and INSTRUME, the camera's own name as its driver gives it (an INDI\n"
        "camera's device name).";
    return help;
}

}  // namespace

const Command &ExposeCommand() {
    static const std::string details =
        "Prints the path of every file written.\n" + FilesHelp() +
        "\n\nCtrl-C during an exposure ends it early, and so do SIGTERM and SIGHUP: a camera\n"
        "that can stop delivers what it has, which is saved; one that can only abort\n"
        "delivers nothing, and nothing is saved (the command goes on as soon as the\n"
        "camera has aborted). A second signal stops waiting. Either way\n"
        "no further frame is started and the exit status is 128 + the signal's number\n"
        "(130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP); a signal while the camera\n"
        "links ends the run before its first frame.\n\n"
        "A frame that starts more than 1 C from the cooler's set-point is warned of.\n\n"
        "A camera driver with a light panel (the profile setting LightPanel, as the\n"
        "simulated camera has) gets it switched on for flats and off for lights, and\n"
        "back as it was afterwards, also when interrupted.\n\n"
        "A dark frame or bias on a camera without a shutter needs the camera covered:\n"
        "without a terminal to confirm it, pass --yes, or the run is refused (status 2).\n\n"
        "Progress goes to standard error: a bar with the time left on a terminal,\n"
        "otherwise a line at each step and every 10 s of a long exposure.";
    static const Command command{
        "expose",
        "take frames and save each as a FITS file (and a PNG preview)",
        "[--slot S] [--bin N] [--subframe L,T,R,B] [--type TYPE] [--time SECONDS] [--count N]\n"
        "       [--output DIR] [--prefix NAME | --name PATTERN] [--png] [--json] [header options]",
        With({{"count", "N", "number of frames (default: 1)", ValueKind::Integer}}),
        details.c_str(),
        &RunExpose,
    };
    return command;
}

const Command &AbortCommand() {
    static const std::string details =
        "An exposure belongs to the process that started it, so abort starts its own\n"
        "and ends it early in the same process; to end an exposure taken by expose,\n"
        "press Ctrl-C there. A camera that can stop delivers the shortened image,\n"
        "which is saved like expose saves it, marked as ended early; after an abort the\n"
        "camera delivers nothing and nothing is saved (exit status 0 either way).\n\n" +
        FilesHelp();
    static const Command command{
        "abort",
        "start one exposure and end it early, saving what the camera still delivers",
        "--time SECONDS [--after SECONDS] [--slot S] [--bin N] [--subframe L,T,R,B] [--type TYPE]\n"
        "       [--output DIR] [--prefix NAME | --name PATTERN] [--png] [--json] [header options]",
        With({{"after", "SECONDS", "end the exposure this long after its start (default: half the time)",
              ValueKind::Real}}),
        details.c_str(),
        &RunAbort,
    };
    return command;
}

}  // namespace host
