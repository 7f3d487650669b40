// settings: the plug-in's settings command for one slot.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "console.h"
#include "registry.h"
#include "results.h"

namespace host {

namespace {

// Builds the one-line summary of a slot's stored choice. An empty progId ends it at "no camera
// driver chosen", with no colour part. A description shows as "Desc (ProgId)"; without one, the
// progId stands alone. For example, with colour false the result is "imager: Desc (ProgId),
// monochrome".
std::string DescribeChoice(int slot, const SlotChoice &choice) {
    std::string text = std::string(SlotName(slot)) + ": ";
    if (choice.progId.empty()) return text + "no camera driver chosen";
    if (!choice.description.empty()) text += choice.description + " (" + choice.progId + ")";
    else text += choice.progId;
    return text + (choice.colour ? ", single-shot colour" : ", monochrome");
}

void Run(CommandContext &context, const ParsedOptions &options) {
    const auto driver = options.value("driver");
    const bool setup = options.has("setup");
    // The two options would send the settings call down different paths, so asking for both is a
    // usage error before anything runs.
    if (driver && setup) throw UsageError("--driver picks a driver in the chooser; --setup opens the linked driver's own setup");

    const auto colourText = options.value("color");
    const bool choose = options.has("choose");
    if (choose && setup) throw UsageError("--choose opens the chooser; --setup opens the linked driver's own setup");
    // Only --driver, --color, --setup or --choose lead to the settings call; with none of them the
    // command only prints.
    if (!driver && !colourText && !setup && !choose) {
        // Looking changes nothing: the plug-in's settings command would
        // answer its questions anew.
        std::printf("%s\n", DescribeChoice(context.slot, ReadSlotChoice(context.slot)).c_str());
        return;
    }

    // Starts from the global answers (--yes/--no) and adds this command's own.
    DialogAnswers answers = context.answers;
    if (colourText) answers.colour = ParseYesNo("color", *colourText);
    // A question nobody answers keeps what is stored, like the chooser does.
    else if (!answers.yesNo && !StdinIsTerminal()) answers.colour = ReadSlotChoice(context.slot).colour;
    // The progId is looked up in the registry before the plug-in is asked, so an unregistered
    // driver fails here with a hint instead of inside the chooser.
    if (driver) {
        const auto description = CameraDriverDescription(*driver);
        if (!description)
            throw HostError("the camera driver " + *driver + " is not registered (register it with regsvr)");
        answers.driverProgId = *driver;
        answers.driverDescription = *description;
    }
    // The answers must be in place before CCSettings, because the plug-in's dialogs are answered
    // during that call.
    context.dialogs.setAnswers(answers);

    PluginCamera &camera = context.plugin.camera(context.slot);
    const auto slot = static_cast<enumWhichCCD2>(context.slot);
    {
        // Linked, the settings command opens the driver's own setup dialog.
        std::optional<CameraLink> link;
        // The inner block limits the link's lifetime to the CCSettings call, so it ends before the
        // choice is read back.
        if (setup) link.emplace(camera, context.slot);
        CheckResult(camera.CCSettings(ZZCAM2_ASCOM, slot), "CCSettings");
    }
    // A driver that the chooser never offered leaves the pick unmade, and that is reported as a
    // failure rather than printing an unchanged choice.
    if (driver && context.dialogs.driverPick() != DriverPick::Picked)
        throw HostError("the driver chooser did not offer " + *driver);

    // Reads the registry again, so the printed line is what the plug-in stored, not what was asked
    // for.
    std::printf("%s\n", DescribeChoice(context.slot, ReadSlotChoice(context.slot)).c_str());
}

}  // namespace

// The table is built once, on the first call, and the same object is returned each time after.
const Command &SettingsCommand() {
    static const Command command{
        "settings",
        "choose the camera driver of a slot (the driver chooser), or open the driver's setup",
        "[--slot imager|guider] [--driver PROGID] [--color yes|no] [--choose | --setup]",
        {
            {"driver", "PROGID", "pick this driver in the chooser (e.g. VantrySim.Camera)"},
            {"color", "yes|no", "answer \"Is this a single-shot color camera?\"", ValueKind::YesNo},
            {"choose", nullptr, "open the driver chooser and the colour question (on a terminal, asked there)"},
            {"setup", nullptr, "link the slot's driver and open its own setup dialog instead"},
        },
        "Without options, shows the slot's choice and changes nothing. With --driver,\n"
        "--color or --choose, the plug-in's settings run: a question that no option\n"
        "answers is asked on a terminal; otherwise it keeps what is stored (the chooser\n"
        "its current driver, the colour question the stored answer).\n"
        "Prints the slot's choice afterwards.\n\n"
        "A driver's own settings (the INDI server, the simulated chip) are shown and set\n"
        "with vantry-host profile.",
        &Run,
    };
    return command;
}

}  // namespace host
