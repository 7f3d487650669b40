// run: the steps of a plan file in one process, through the same cooling
// and exposure code as the cool and expose commands.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "plan_file.h"
#include "results.h"

namespace host {

namespace {

// Exactly as the option parser reads it back.
std::string Text(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string Short(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Describe(const PlanStep &step) {
    switch (step.kind) {
    case PlanStep::Kind::Cool:
        return "cool to " + Short(*step.setPoint) + " C" + (step.wait ? ", waiting at most " + Short(*step.wait) + " s" : "");
    case PlanStep::Kind::Warm:
        return step.setPoint ? "warm to " + Short(*step.setPoint) + " C, then cooler off" : "cooler off";
    case PlanStep::Kind::Frames:
        break;
    }
    return std::to_string(step.count) + " " + step.type + (step.filter.empty() ? "" : " " + step.filter) +
           (step.seconds ? " " + Short(*step.seconds) + " s" : "") + " bin " + std::to_string(step.bin) +
           (step.delay > 0 ? ", " + Short(step.delay) + " s apart" : "");
}

void StopWhenInterrupted() {
    if (InterruptCount() > 0) throw HostError("interrupted", kExitInterrupted);
}

void Regulate(CommandContext &context, const PlanStep &step) {
    ParsedOptions options;
    options.values_["setpoint"] = Text(*step.setPoint);
    if (step.wait) options.values_["wait"] = Text(*step.wait);
    CoolCommand().run(context, options);
}

void CoolerOff(CommandContext &context) {
    ParsedOptions options;
    options.values_["off"] = "";
    CoolCommand().run(context, options);
}

void Wait(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        StopWhenInterrupted();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void Frames(CommandContext &context, const Plan &plan, const PlanStep &step) {
    ParsedOptions options;
    options.values_["type"] = step.type;
    options.values_["bin"] = std::to_string(step.bin);
    options.values_["output"] = plan.output;
    options.values_["prefix"] = step.filter.empty() ? step.type : step.type + "_" + step.filter;
    if (step.seconds) options.values_["time"] = Text(*step.seconds);
    if (!step.filter.empty()) options.values_["filter"] = step.filter;
    const std::string &object = step.object.empty() ? plan.object : step.object;
    if (!object.empty()) options.values_["object"] = object;
    if (plan.png) options.values_["png"] = "";
    if (step.delay <= 0) {
        options.values_["count"] = std::to_string(step.count);
        ExposeCommand().run(context, options);
        return;
    }
    // Frames apart: one at a time; the file numbers go on from frame to frame.
    options.values_["count"] = "1";
    for (long frame = 1; frame <= step.count; ++frame) {
        if (frame > 1) Wait(step.delay);
        ExposeCommand().run(context, options);
        StopWhenInterrupted();
    }
}

void Run(CommandContext &context, const ParsedOptions &options) {
    const std::string &path = options.arguments_.at(0);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) throw HostError("cannot read the plan " + path + ": no such file");
    const Plan plan = ReadPlan(path);

    // One link for the whole plan: the camera stays connected, and its
    // cooler as set, from step to step.
    CameraLink link(context.plugin.camera(context.slot), context.slot);
    InterruptScope interrupts;
    const std::string total = std::to_string(plan.steps.size());
    for (size_t index = 0; index < plan.steps.size(); ++index) {
        const PlanStep &step = plan.steps[index];
        PrintMessage("step " + std::to_string(index + 1) + "/" + total + " (line " + std::to_string(step.line) +
                     "): " + Describe(step));
        switch (step.kind) {
        case PlanStep::Kind::Cool: Regulate(context, step); break;
        case PlanStep::Kind::Warm:
            if (step.setPoint) Regulate(context, step);
            CoolerOff(context);
            break;
        case PlanStep::Kind::Frames: Frames(context, plan, step); break;
        }
        StopWhenInterrupted();
    }
    PrintMessage("plan complete: " + total + " steps");
}

}  // namespace

const Command &RunCommand() {
    static const Command command{
        "run",
        "carry out a plan file: cooling, frames of each type, warming up, in one process",
        "PLAN [--slot imager|guider]",
        {},
        "PLAN is a TOML file. The whole plan is checked before the first step runs; a\n"
        "mistake is reported with its line (\"night.toml:12: count must be a whole number\").\n\n"
        "  output = \"night\"     # folder for the files (default: the current one)\n"
        "  png = true           # also write PNG previews (default: false)\n"
        "  object = \"M42\"       # the object, in every frame's header (OBJECT)\n\n"
        "  [[step]]             # cool to a set-point and wait for it (at most 900 s)\n"
        "  cool = -10.0\n"
        "  wait = 900\n\n"
        "  [[step]]             # frames: files dark_0001.fits, ... or light_Ha_0001.fits\n"
        "  frames = \"light\"     # light, bias, dark, flat or autodark\n"
        "  count = 20           # (default 1)\n"
        "  time = 120.0         # seconds (default 1, for bias 0)\n"
        "  bin = 2              # (default 1)\n"
        "  filter = \"Ha\"        # the filter in place; named in the files and FILTER\n"
        "  object = \"M42\"       # this step's object (default: the plan's)\n"
        "  delay = 5.0          # seconds between frames (default 0)\n\n"
        "  [[step]]             # warm up: to 5 C first (at most 600 s), then cooler off;\n"
        "  warm = 5.0           # warm = true switches the cooler off at once\n"
        "  wait = 600\n\n"
        "The camera stays linked from the first step to the last. Progress, Ctrl-C and\n"
        "file names are those of expose and cool: Ctrl-C ends the current exposure as\n"
        "expose does and no further step runs (exit status 130); a cooling step that\n"
        "does not reach its set-point in time stops the plan (exit status 1). A camera\n"
        "with a light panel has it on for flat frames and off for light frames, as in\n"
        "expose; its camera is linked again at each switch.",
        &Run,
        {{"PLAN", "the plan file (TOML)"}},
    };
    return command;
}

}  // namespace host
