// expose and abort: frames through the plug-in, saved as FITS (and PNG).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <strings.h>

#include "Commands.h"
#include "ExposureCycle.h"
#include "Interrupt.h"
#include "OutputFiles.h"
#include "PngPreview.h"
#include "Registry.h"
#include "Results.h"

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

// Writes the frame's files under the next free name; prints each path.
void SaveFrame(OutputNamer &namer, FitsWriter &writer, const FrameView &frame, const FitsHeader &header, bool png) {
    for (;;) {
        const std::filesystem::path base = namer.next();
        const std::string fits = base.string() + ".fits";
        // Someone else took the name meanwhile: try the next one.
        if (writer.write(fits, frame, header) == FitsOutcome::AlreadyExists) continue;
        std::printf("%s\n", std::filesystem::absolute(fits).c_str());
        if (png) {
            const std::string preview = base.string() + ".png";
            if (WritePngPreview(preview, frame) == PngOutcome::AlreadyExists)
                throw HostError("not overwriting " + preview);
            std::printf("%s\n", std::filesystem::absolute(preview).c_str());
        }
        std::fflush(stdout);
        return;
    }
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
    OutputNamer namer(options.value("output").value_or("."), options.value("prefix").value_or(type.name));
    const bool png = options.has("png");

    CCamAPIDll &camera = context.plugin.camera(context.slot);
    const auto slot = static_cast<enumWhichCCD2>(context.slot);
    CameraLink link(camera, context.slot);

    int bins = 0;
    CheckResult(camera.CCGetNumBins(ZZCAM2_ASCOM, slot, bins), "CCGetNumBins");
    if (bin > bins)
        throw HostError("this camera offers binning 1 to " + std::to_string(bins) + ", not " + std::to_string(bin));
    const int binning = static_cast<int>(bin);
    int chipWidth = 0, chipHeight = 0, untouched = 0;
    CheckResult(camera.CCGetChipSize(ZZCAM2_ASCOM, slot, binning, binning, 0, chipWidth, chipHeight, untouched),
                "CCGetChipSize");
    const Region region = ChooseRegion(options, chipWidth, chipHeight);
    CheckResult(camera.CCSetBinnedSubFrame(ZZCAM2_ASCOM, slot, region.left, region.top, region.right, region.bottom),
                "CCSetBinnedSubFrame");

    FitsHeader header;
    header.imageType = ImageTypeName(type.type);
    header.binX = header.binY = binning;
    header.originX = region.left;
    header.originY = region.top;
    header.instrument = Instrument(context.slot);
    header.comment = "Taken by vantry-host through the Vantry camera plug-in.";

    FrameBuffer buffer;
    buffer.resize(region.width(), region.height());
    FitsWriter writer;
    const FrameRequest request{context.slot, seconds, type.type, endAfter, &context.dialogs};

    InterruptScope interrupts;
    for (long frame = 1; frame <= count && InterruptCount() == 0; ++frame) {
        Progress progress("frame " + std::to_string(frame) + "/" + std::to_string(count) + " " + type.name + " " +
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
        SaveFrame(namer, writer, buffer.view(), header, png);
    }
    if (InterruptCount() > 0) throw HostError("interrupted", InterruptExitCode());
}

void RunExpose(CommandContext &context, const ParsedOptions &options) { RunFrames(context, options, false); }
void RunAbort(CommandContext &context, const ParsedOptions &options) { RunFrames(context, options, true); }

const std::vector<OptionSpec> &FrameOptions() {
    static const std::vector<OptionSpec> options = {
        {"bin", "N", "binning of both axes (default: 1)", ValueKind::Integer},
        {"subframe", "LEFT,TOP,RIGHT,BOTTOM", "region in binned pixels (default: the whole binned chip)"},
        {"type", "TYPE", "light, bias, dark, flat or autodark (default: light)"},
        {"time", "SECONDS", "exposure time (default: 1; a bias takes none)", ValueKind::Real},
        {"output", "DIR", "folder for the files (default: the current one)"},
        {"prefix", "NAME", "file names NAME_0001.fits, ... (default: the type)"},
        {"png", nullptr, "also write an 8-bit PNG preview with an automatic stretch"},
    };
    return options;
}

std::vector<OptionSpec> With(std::vector<OptionSpec> extra) {
    std::vector<OptionSpec> options = FrameOptions();
    options.insert(options.begin() + 4, extra.begin(), extra.end());
    return options;
}

}  // namespace

const Command &ExposeCommand() {
    static const Command command{
        "expose",
        "take frames and save each as a FITS file (and a PNG preview)",
        "[--slot S] [--bin N] [--subframe L,T,R,B] [--type TYPE] [--time SECONDS] [--count N]\n"
        "       [--output DIR] [--prefix NAME] [--png]",
        With({{"count", "N", "number of frames (default: 1)", ValueKind::Integer}}),
        "Prints the path of every file written. Existing files are never overwritten:\n"
        "the number in the name goes up instead. FITS files hold 16-bit unsigned pixels\n"
        "(BZERO 32768), row 0 being the first row the camera reads out.\n\n"
        "Ctrl-C during an exposure ends it early: a camera that can stop delivers what\n"
        "it has, which is saved; one that can only abort delivers nothing, and nothing is\n"
        "saved. A second Ctrl-C stops waiting. Either way no further frame is started\n"
        "and the exit status is 130.",
        &RunExpose,
    };
    return command;
}

const Command &AbortCommand() {
    static const Command command{
        "abort",
        "start one exposure and end it early, saving what the camera still delivers",
        "--time SECONDS [--after SECONDS] [--slot S] [--bin N] [--subframe L,T,R,B] [--type TYPE]\n"
        "       [--output DIR] [--prefix NAME] [--png]",
        With({{"after", "SECONDS", "end the exposure this long after its start (default: half the time)",
              ValueKind::Real}}),
        "An exposure belongs to the process that started it, so abort starts its own\n"
        "and ends it early in the same process; to end an exposure taken by expose,\n"
        "press Ctrl-C there. A camera that can stop delivers the shortened image,\n"
        "which is saved like expose saves it; after an abort the camera delivers nothing\n"
        "and nothing is saved (exit status 0 either way).",
        &RunAbort,
    };
    return command;
}

}  // namespace host
