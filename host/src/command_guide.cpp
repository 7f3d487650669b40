// guide: pulses through the camera's guide port.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands.h"
#include "results.h"

namespace host {

namespace {

// Upper bound for each pulse length, in milliseconds; options.integer passes it to ParseInteger,
// so a value outside 0..60000 is refused as a usage error.
constexpr long kLongestPulseMs = 60000;

// An absent direction reads as 0, but the check below tests presence with has(), so "--east 0" on
// its own is accepted and sends a pulse of 0 ms.
void Run(CommandContext &context, const ParsedOptions &options) {
    const int east = static_cast<int>(options.integer("east", 0, 0, kLongestPulseMs));
    const int west = static_cast<int>(options.integer("west", 0, 0, kLongestPulseMs));
    const int north = static_cast<int>(options.integer("north", 0, 0, kLongestPulseMs));
    const int south = static_cast<int>(options.integer("south", 0, 0, kLongestPulseMs));
    // Any --stop turns the flag on; it goes into both of the last two relay arguments, and the
    // four pulse lengths are passed with it unchanged.
    const int stop = options.has("stop") ? 1 : 0;
    if (!stop && !options.has("east") && !options.has("west") && !options.has("north") && !options.has("south"))
        throw UsageError("give at least one of --east, --west, --north, --south (milliseconds), or --stop");

    // The link object lives until Run returns, so the camera stays linked through the relay call
    // and the wait below.
    PluginCamera &camera = context.plugin.camera(context.slot);
    CameraLink link(camera, context.slot);
    // The X pair is east/west, the Y pair north/south; each axis moves by
    // the difference of its pair.
    CheckResult(camera.CCActivateRelays(east, west, north, south, 0, stop, stop), "CCActivateRelays");
    if (stop) {
        std::printf("guiding stopped\n");
        return;
    }
    // Example: --east 300 --west 100 --south 500 gives x = 200 and y = -500, printed as "pulse
    // east 200 ms, south 500 ms", and a wait of 500 ms.
    const int x = east - west, y = north - south;
    std::printf("pulse %s %d ms, %s %d ms\n", x >= 0 ? "east" : "west", std::abs(x), y >= 0 ? "north" : "south",
                std::abs(y));
    // Flushed so that the line appears before the wait, even when stdout is a pipe and fully
    // buffered.
    std::fflush(stdout);
    // Pulses run on in the camera; disconnecting earlier could cut them short.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(std::abs(x), std::abs(y))));
}

}  // namespace

// Built once, on the first call, and the same object is returned on every later call.
const Command &GuideCommand() {
    static const Command command{
        "guide",
        "send guide pulses through the camera's guide port",
        "[--east MS] [--west MS] [--north MS] [--south MS] [--stop] [--slot imager|guider]",
        {
            {"east", "MS", "pulse east (the X pair's first relay)", ValueKind::Integer},
            {"west", "MS", "pulse west (the X pair's second relay)", ValueKind::Integer},
            {"north", "MS", "pulse north (the Y pair's first relay)", ValueKind::Integer},
            {"south", "MS", "pulse south (the Y pair's second relay)", ValueKind::Integer},
            {"stop", nullptr, "stop both axes"},
        },
        "Each axis moves by the difference of its pair (--east 300 --west 100 pulses east\n"
        "for 200 ms); an axis given nothing gets a pulse of 0 ms. The program waits for the\n"
        "longer pulse to finish before it disconnects.",
        &Run,
    };
    return command;
}

}  // namespace host
