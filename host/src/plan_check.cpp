/*
 * Checks a plan before it runs: the camera is asked for its square binnings and the chip size at
 * each, then every step is compared with the camera's answers. Each mistake is collected with its
 * file and line rather than thrown, while the worst-case bytes of all frames are summed. The
 * OutputFolder built at the end creates the folder and writes a probe file, so this check touches
 * the disk. All mistakes end up in one UsageError.
 */
#include "plan_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "output_files.h"
#include "results.h"

namespace host {

namespace {

struct ChipSize {
    int width = 0, height = 0;
};

// A FITS file of a whole binned chip: the header's blocks and the 16-bit
// pixels, in whole 2880-byte records; and at most what an 8-bit PNG of it
// takes (a filter byte per row, and room for the PNG's chunks).
uintmax_t FrameBytes(const ChipSize &chip, bool png) {
    const auto pixels = static_cast<uintmax_t>(chip.width) * static_cast<uintmax_t>(chip.height);
    // Example: a 1000 by 1000 chip needs 695 records of pixels (2001600 bytes) plus two header
    // records, 2007360 bytes; a PNG adds 1000000 + 1000 + 65536.
    uintmax_t bytes = (2 * pixels + 2879) / 2880 * 2880 + 2 * 2880;
    if (png) bytes += pixels + static_cast<uintmax_t>(chip.height) + 65536;
    return bytes;
}

std::string Offered(const std::vector<int> &bins) {
    // "1 to N" only when the binnings are exactly 1, 2, ... N in order: {1, 2, 4} gives "1, 2, 4",
    // and none gives "no binning".
    bool consecutive = !bins.empty();
    for (size_t i = 0; i < bins.size(); ++i) consecutive = consecutive && bins[i] == static_cast<int>(i) + 1;
    if (consecutive) return "1 to " + std::to_string(bins.size());
    std::string list;
    for (int bin : bins) list += (list.empty() ? "" : ", ") + std::to_string(bin);
    return list.empty() ? "no binning" : list;
}

std::string Plain(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Seconds(double value) { return Plain(value) + " s"; }

}  // namespace

bool TakenInTheDark(const PlanStep &step) {
    return step.kind == PlanStep::Kind::Frames && (step.type == "dark" || step.type == "bias" || step.type == "autodark");
}

void CheckPlan(const std::string &path, const Plan &plan, const LinkedCamera &linked, bool attended) {
    std::vector<std::string> mistakes;
    // Gives lines such as "night.toml:12: ...".
    auto mistake = [&](int line, const std::string &what) {
        mistakes.push_back(path + ":" + std::to_string(line) + ": " + what);
    };

    PluginCamera &camera = linked.camera;
    const auto slot = static_cast<enumWhichCCD2>(linked.slot);
    int count = 0;
    CheckResult(camera.CCGetNumBins(ZZCAM2_ASCOM, slot, count), "CCGetNumBins");
    // The binnings the camera offers, both axes alike, and the chip at each.
    std::vector<int> bins;
    std::map<int, ChipSize> chips;
    for (int index = 0; index < count; ++index) {
        LONG binX = 0, binY = 0;
        CheckResult(camera.CCGetBinSizeFromIndex(ZZCAM2_ASCOM, slot, index, binX, binY), "CCGetBinSizeFromIndex");
        // Only square binnings are kept, so a step's bin means the same on both axes.
        if (binX != binY) continue;
        const int bin = static_cast<int>(binX);
        ChipSize chip;
        int untouched = 0;
        CheckResult(camera.CCGetChipSize(ZZCAM2_ASCOM, slot, bin, bin, 0, chip.width, chip.height, untouched),
                    "CCGetChipSize");
        bins.push_back(bin);
        chips[bin] = chip;
    }

    uintmax_t bytes = 0;
    bool darkRefused = false;
    for (const PlanStep &step : plan.steps) {
        switch (step.kind) {
        case PlanStep::Kind::Cool:
        case PlanStep::Kind::Warm:
            // Comparing with false skips an unknown answer (an empty optional), here and for the
            // guide port and shutter below.
            if (linked.canSetTemperature == false)
                mistake(step.line, "this camera's cooler cannot be set: leave out the cool and warm steps");
            break;
        case PlanStep::Kind::Frames: {
            const int binLine = step.binLine ? step.binLine : step.line;
            const auto chip = chips.find(static_cast<int>(step.bin));
            if (chip == chips.end())
                mistake(binLine, "this camera offers binning " + Offered(bins) + ", not " + std::to_string(step.bin));
            else
                bytes += FrameBytes(chip->second, plan.png) * static_cast<uintmax_t>(step.count);
            // expose's default time: 1 s, none for a bias.
            const double seconds = step.seconds.value_or(step.type == "bias" ? 0.0 : 1.0);
            if (linked.longestExposure && seconds > *linked.longestExposure)
                mistake(step.timeLine ? step.timeLine : step.line,
                        "this camera exposes at most " + Seconds(*linked.longestExposure) + ", not " + Seconds(seconds));
            if (step.dither > 0 && linked.canPulseGuide == false)
                mistake(step.ditherLine, "this camera has no guide port to dither through: leave dither out, or "
                                         "dither through the mount");
            if (!step.name.empty()) {
                try {
                    // Built only for its constructor's pattern checks; the step's type stands as
                    // prefix.
                    FrameNamer(plan.output, step.name, step.type);
                } catch (const UsageError &error) {
                    mistake(step.nameLine, error.what());
                }
            }
            if (step.level) {
                // The host keeps 16-bit pixels.
                const double largest = static_cast<double>(std::min(linked.maxAdu.value_or(65535), 65535L));
                if (*step.level > 1 && *step.level >= largest)
                    mistake(step.levelLine, "this camera's pixels reach at most " + Plain(largest) + " ADU: level " +
                                                Plain(*step.level) + " is out of reach");
            }
            // With someone at the terminal the camera can be covered when asked, so no mistake.
            if (TakenInTheDark(step) && linked.hasShutter == false && !attended && !darkRefused) {
                // Said once: the reason is the same for every such step.
                darkRefused = true;
                mistake(step.line, "this camera has no shutter, and a plan cannot cover it: " + step.type +
                                       " frames need someone at the terminal to cover the camera when asked (run "
                                       "the plan there without --yes), or take them with expose once it is covered");
            }
            break;
        }
        }
    }

    try {
        // The folder's creation and probe failures and the space check all become the plan's
        // mistake.
        const OutputFolder folder(plan.output);
        folder.checkRoomFor(bytes);
    } catch (const HostError &error) {
        // Rounded up: 2007360 bytes is given as 3 MB.
        mistake(plan.outputLine, "the plan's frames need up to " + std::to_string((bytes + 999999) / 1000000) +
                                     " MB: " + error.what());
    }

    if (mistakes.empty()) return;
    // One mistake stands alone; several get a line with their count first.
    std::string message = mistakes.size() == 1 ? std::string() : std::to_string(mistakes.size()) + " mistakes in the plan:\n";
    for (size_t i = 0; i < mistakes.size(); ++i) message += (i == 0 ? "" : "\n") + mistakes[i];
    throw UsageError(message);
}

}  // namespace host
