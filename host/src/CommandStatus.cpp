// status: what the plug-in reports about the linked camera.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "Registry.h"
#include "Results.h"

namespace host {

namespace {

void Run(CommandContext &context, const ParsedOptions &) {
    CCamAPIDll &camera = context.plugin.camera(context.slot);
    const auto slot = static_cast<enumWhichCCD2>(context.slot);
    CameraLink link(camera, context.slot);

    int width = 0, height = 0, untouched = 0;
    CheckResult(camera.CCGetChipSize(ZZCAM2_ASCOM, slot, 1, 1, 0, width, height, untouched), "CCGetChipSize");
    int bins = 0;
    CheckResult(camera.CCGetNumBins(ZZCAM2_ASCOM, slot, bins), "CCGetNumBins");
    std::string binning;
    for (int index = 0; index < bins; ++index) {
        LONG binX = 0, binY = 0;
        CheckResult(camera.CCGetBinSizeFromIndex(ZZCAM2_ASCOM, slot, index, binX, binY), "CCGetBinSizeFromIndex");
        binning += (binning.empty() ? "" : " ") + std::to_string(binX) + "x" + std::to_string(binY);
    }
    ULONG maxAdu = 0;
    CheckResult(camera.GetFullDynamicRange(ZZCAM2_ASCOM, slot, maxAdu), "GetFullDynamicRange");
    double temperature = 0, power = 0, setPoint = 0;
    int coolerOn = 0;
    CheckResult(camera.CCQueryTemperature(temperature, power, nullptr, 0, coolerOn, setPoint), "CCQueryTemperature");

    const SlotChoice choice = ReadSlotChoice(context.slot);
    std::printf("Plug-in:      %s (device id %d)\n", context.plugin.displayName().c_str(),
                static_cast<int>(context.plugin.deviceId()));
    std::printf("Slot:         %s\n", SlotName(context.slot));
    std::printf("Driver:       %s%s%s\n", choice.description.empty() ? "" : (choice.description + " (").c_str(),
                choice.progId.c_str(), choice.description.empty() ? "" : ")");
    std::printf("Colour:       %s\n", choice.colour ? "single-shot colour" : "monochrome");
    std::printf("Chip:         %d x %d pixels\n", width, height);
    std::printf("Binning:      %s\n", binning.c_str());
    std::printf("Maximum ADU:  %u\n", static_cast<unsigned>(maxAdu));
    std::printf("Temperature:  %.2f C\n", temperature);
    std::printf("Cooler:       %s\n", coolerOn ? "on" : "off");
    std::printf("Power:        %.1f %%\n", power);
    std::printf("Set-point:    %.2f C\n", setPoint);
}

}  // namespace

const Command &StatusCommand() {
    static const Command command{
        "status",
        "link the camera and show its chip, binning, range and temperature",
        "[--slot imager|guider]",
        {},
        "A camera whose cooler cannot be set reports temperature 0, cooler off, power 0\n"
        "and set-point 0.",
        &Run,
    };
    return command;
}

}  // namespace host
