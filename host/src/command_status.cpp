// status: what the plug-in reports about the linked camera.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "registry.h"
#include "results.h"

namespace host {

namespace {

// Links the camera for the whole command, since the link lives until Run returns. Every value is
// queried before anything is printed, so a failing query prints nothing. The output is then either
// one JSON object or aligned text lines.
void Run(CommandContext &context, const ParsedOptions &options) {
    PluginCamera &camera = context.plugin.camera(context.slot);
    const auto slot = static_cast<enumWhichCCD2>(context.slot);
    CameraLink link(camera, context.slot);

    // width and height receive the chip size; untouched receives a further output that the command
    // never shows.
    int width = 0, height = 0, untouched = 0;
    CheckResult(camera.CCGetChipSize(ZZCAM2_ASCOM, slot, 1, 1, 0, width, height, untouched), "CCGetChipSize");
    int bins = 0;
    // The plug-in first gives the number of binning modes, then each mode by index from 0 to
    // bins-1; zero modes leave the list empty.
    CheckResult(camera.CCGetNumBins(ZZCAM2_ASCOM, slot, bins), "CCGetNumBins");
    std::vector<std::pair<LONG, LONG>> binnings;
    for (int index = 0; index < bins; ++index) {
        LONG binX = 0, binY = 0;
        CheckResult(camera.CCGetBinSizeFromIndex(ZZCAM2_ASCOM, slot, index, binX, binY), "CCGetBinSizeFromIndex");
        binnings.emplace_back(binX, binY);
    }
    ULONG maxAdu = 0;
    CheckResult(camera.GetFullDynamicRange(ZZCAM2_ASCOM, slot, maxAdu), "GetFullDynamicRange");
    // All four outputs start at zero, so any value the query leaves alone is printed as 0.
    double temperature = 0, power = 0, setPoint = 0;
    int coolerOn = 0;
    CheckResult(camera.CCQueryTemperature(temperature, power, nullptr, 0, coolerOn, setPoint), "CCQueryTemperature");

    // The driver and colour come from the registry, not from the camera.
    const SlotChoice choice = ReadSlotChoice(context.slot);
    if (options.has("json")) {
        // ordered_json keeps keys in the order they are written here, which is the order the help
        // text lists. binning starts as an empty array and is filled below.
        nlohmann::ordered_json status = {
            {"plugin", context.plugin.displayName()},
            {"deviceId", context.plugin.deviceId()},
            {"slot", SlotName(context.slot)},
            {"driver", {{"progId", choice.progId}, {"description", choice.description}}},
            {"colour", choice.colour},
            {"chip", {{"width", width}, {"height", height}}},
            {"binning", nlohmann::ordered_json::array()},
            {"maxAdu", maxAdu},
            {"temperature", temperature},
            {"cooler", coolerOn != 0},
            {"power", power},
            {"setPoint", setPoint},
        };
        // Each pair becomes an object, for example {"x":2,"y":2}.
        for (const auto &[binX, binY] : binnings) status["binning"].push_back({{"x", binX}, {"y", binY}});
        std::printf("%s\n", status.dump().c_str());
        return;
    }

    std::string binning;
    // Joined with single spaces and no trailing space: modes (1,1) and (2,2) give "1x1 2x2".
    for (const auto &[binX, binY] : binnings)
        binning += (binning.empty() ? "" : " ") + std::to_string(binX) + "x" + std::to_string(binY);
    // deviceId is cast so that it matches %d whatever its own type is.
    std::printf("Plug-in:      %s (device id %d)\n", context.plugin.displayName().c_str(),
                static_cast<int>(context.plugin.deviceId()));
    std::printf("Slot:         %s\n", SlotName(context.slot));
    // With a description this prints "Desc (ProgId)", and without one just the progId. The
    // temporary string stays alive until printf returns.
    std::printf("Driver:       %s%s%s\n", choice.description.empty() ? "" : (choice.description + " (").c_str(),
                choice.progId.c_str(), choice.description.empty() ? "" : ")");
    std::printf("Colour:       %s\n", choice.colour ? "single-shot colour" : "monochrome");
    std::printf("Chip:         %d x %d pixels\n", width, height);
    std::printf("Binning:      %s\n", binning.c_str());
    // Cast to match %u.
    std::printf("Maximum ADU:  %u\n", static_cast<unsigned>(maxAdu));
    std::printf("Temperature:  %.2f C\n", temperature);
    std::printf("Cooler:       %s\n", coolerOn ? "on" : "off");
    std::printf("Power:        %.1f %%\n", power);
    std::printf("Set-point:    %.2f C\n", setPoint);
}

}  // namespace

// A function-local static, built on the first call and shared afterwards.
const Command &StatusCommand() {
    static const Command command{
        "status",
        "link the camera and show its chip, binning, range and temperature",
        "[--slot imager|guider] [--json]",
        {{"json", nullptr, "print one JSON object instead of the lines (for scripts)"}},
        "With --json the object has plugin, deviceId, slot, driver {progId, description},\n"
        "colour, chip {width, height}, binning [{x, y}...], maxAdu, temperature, cooler,\n"
        "power and setPoint (degrees Celsius, per cent).\n\n"
        "A camera whose cooler cannot be set reports temperature 0, cooler off, power 0\n"
        "and set-point 0.",
        &Run,
    };
    return command;
}

}  // namespace host
