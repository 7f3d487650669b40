// run: the steps of a plan file in one process, through the same cooling
// and exposure code as the cool and expose commands.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "commands.h"
#include "console.h"
#include "cooling.h"
#include "interrupt.h"
#include "link_answers.h"
#include "plan_check.h"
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
        return "cool to " + Short(*step.setPoint) + " C, waiting at most " + Short(step.wait.value_or(kDefaultCoolWait)) +
               " s";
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
    if (InterruptCount() > 0) throw HostError("interrupted", InterruptExitCode());
}

// "step 2/4"
std::string StepPlace(size_t index, size_t steps) {
    return "step " + std::to_string(index + 1) + "/" + std::to_string(steps);
}

// Counts down the time between two frames; a signal ends the plan.
void Wait(double seconds, const std::string &title) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Progress progress(title);
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        StopWhenInterrupted();
        const double left = std::chrono::duration<double>(until - now).count();
        progress.update(1.0 - left / seconds, "waiting", left);
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), until - now));
    }
    StopWhenInterrupted();
    progress.finish("waiting");
}

class PlanRun {
public:
    PlanRun(CommandContext &context, const Plan &plan, const LinkedCamera &linked)
        : context_(context), plan_(plan), linked_(linked) {
        for (const PlanStep &step : plan.steps)
            if (step.kind == PlanStep::Kind::Frames) planFrames_ += step.count;
    }

    // Runs every step; whatever ends the plan early, the warm-up it has
    // still runs once the cooler was set.
    void run() {
        const size_t steps = plan_.steps.size();
        size_t index = 0;
        try {
            for (; index < steps; ++index) {
                const PlanStep &step = plan_.steps[index];
                StopWhenInterrupted();
                PrintMessage(StepPlace(index, steps) + " (line " + std::to_string(step.line) + "): " + Describe(step));
                runStep(index);
                StopWhenInterrupted();
            }
        } catch (...) {
            warmUpAfterFailure(index);
            throw;
        }
        PrintMessage("plan complete: " + std::to_string(steps) + " steps");
    }

private:
    void runStep(size_t index) {
        const PlanStep &step = plan_.steps[index];
        PluginCamera &camera = linked_.camera;
        switch (step.kind) {
        case PlanStep::Kind::Cool:
            cooled_ = true;
            // A cool step waits for its set-point, as its help says.
            RegulateTo(camera, *step.setPoint, step.wait.value_or(kDefaultCoolWait));
            break;
        case PlanStep::Kind::Warm:
            if (step.setPoint) RegulateTo(camera, *step.setPoint, step.wait.value_or(0));
            SwitchCoolerOff(camera);
            cooled_ = false;
            break;
        case PlanStep::Kind::Frames:
            coverAsNeeded(step);
            frames(index);
            break;
        }
    }

    // A camera without a shutter takes its darks covered: on a terminal the
    // plan waits for the user to cover it before the first of them, and to
    // uncover it before the next light frames. (Unattended, the check has
    // refused such a plan.)
    void coverAsNeeded(const PlanStep &step) {
        if (linked_.hasShutter != false) return;
        const bool dark = TakenInTheDark(step);
        if (dark == covered_) return;
        PrintMessage(dark ? "this camera has no shutter: cover it for the " + step.type +
                                " frames, then press Enter (Ctrl-D stops the plan)"
                          : "uncover the camera for the " + step.type + " frames, then press Enter (Ctrl-D stops the plan)");
        const auto answer = ReadTerminalLine();
        StopWhenInterrupted();
        if (!answer)
            throw HostError(std::string("the camera was not ") + (dark ? "covered" : "uncovered") +
                            ": the plan stops before the " + step.type + " frames");
        covered_ = dark;
        context_.dialogs.setCoverConfirmed(covered_);
    }

    void frames(size_t index) {
        const PlanStep &step = plan_.steps[index];
        ParsedOptions options;
        options.values_["type"] = step.type;
        options.values_["bin"] = std::to_string(step.bin);
        options.values_["output"] = plan_.output;
        options.values_["prefix"] = step.filter.empty() ? step.type : step.type + "_" + step.filter;
        if (step.seconds) options.values_["time"] = Text(*step.seconds);
        if (!step.filter.empty()) options.values_["filter"] = step.filter;
        const std::string &object = step.object.empty() ? plan_.object : step.object;
        if (!object.empty()) options.values_["object"] = object;
        if (plan_.png) options.values_["png"] = "";
        // Progress names the frame's place in the step and in the plan.
        const std::string place = StepPlace(index, plan_.steps.size());
        options.values_[kFramePlace] = place;
        options.values_[kFramesInStep] = std::to_string(step.count);
        options.values_[kFramesInPlan] = std::to_string(planFrames_);
        options.values_[kFramesBefore] = std::to_string(framesDone_);
        if (step.delay <= 0) {
            options.values_["count"] = std::to_string(step.count);
            options.values_[kFirstFrame] = "1";
            framesDone_ += step.count;
            ExposeCommand().run(context_, options);
            return;
        }
        // Frames apart: one at a time; the file numbers go on from frame to frame.
        options.values_["count"] = "1";
        for (long frame = 1; frame <= step.count; ++frame) {
            if (frame > 1)
                Wait(step.delay, place + " delay before frame " + std::to_string(frame) + "/" +
                                     std::to_string(step.count));
            options.values_[kFirstFrame] = std::to_string(frame);
            options.values_[kFramesBefore] = std::to_string(framesDone_ + frame - 1);
            ExposeCommand().run(context_, options);
            StopWhenInterrupted();
        }
        framesDone_ += step.count;
    }

    // The plan's warm-up, when a step failed or a signal ended the plan
    // after it had set the cooler: never throws, so that the failure that
    // ended the plan is the one reported. A further signal skips it.
    void warmUpAfterFailure(size_t failed) {
        if (!cooled_) return;
        const PlanStep *warm = nullptr;
        for (size_t i = failed; i < plan_.steps.size(); ++i)
            if (plan_.steps[i].kind == PlanStep::Kind::Warm) warm = &plan_.steps[i];
        if (!warm) return;
        const bool warming = failed < plan_.steps.size() && &plan_.steps[failed] == warm;
        const std::string skipped =
            "warm-up skipped: the cooler stays on (vantry-host cool --off switches it off)";
        if (InterruptCount() > 1) {
            PrintMessage(skipped);
            return;
        }
        PrintMessage("the plan ended early; warming up as its step at line " + std::to_string(warm->line) +
                     " would: " + Describe(*warm) + " (press Ctrl-C again to skip)");
        const int signalsBefore = InterruptCount();
        auto warmUp = [&] {
            if (warm->setPoint && !warming)
                RegulateTo(linked_.camera, *warm->setPoint, warm->wait.value_or(0), signalsBefore);
            if (InterruptCount() > signalsBefore) throw HostError("interrupted", InterruptExitCode());
            SwitchCoolerOff(linked_.camera);
        };
        try {
            try {
                warmUp();
            } catch (const HostError &) {
                if (InterruptCount() > signalsBefore) throw;
                // A driver failure makes the plug-in drop the link: linked
                // again, the camera can still be warmed up.
                CameraLink::Renew(linked_.camera, linked_.slot);
                warmUp();
            }
            PrintMessage("warm-up done: the cooler is off");
        } catch (const std::exception &error) {
            if (InterruptCount() > signalsBefore)
                PrintMessage(skipped);
            else
                PrintMessage(std::string("warning: the warm-up failed, the cooler may still be on: ") + error.what());
        }
    }

    CommandContext &context_;
    const Plan &plan_;
    const LinkedCamera &linked_;
    long planFrames_ = 0;
    long framesDone_ = 0;
    bool cooled_ = false;    // a cool step ran and no warm step after it
    bool covered_ = false;   // the user covered a camera without a shutter
};

void Run(CommandContext &context, const ParsedOptions &options) {
    const std::string &path = options.arguments_.at(0);
    const Plan plan = ReadPlan(path);

    // The handlers first, for the whole plan: a signal while the camera is
    // linked, or between steps, ends the plan like one during a step.
    InterruptScope interrupts;
    PluginCamera &camera = context.plugin.camera(context.slot);
    // One link for the whole plan: the camera stays connected, and its
    // cooler as set, from step to step.
    std::optional<LinkAnswers> answers(std::in_place);
    CameraLink link(camera, context.slot);
    const LinkedCamera linked{camera, context.slot, answers->hasShutter(), answers->canSetTemperature(),
                              answers->exposureLimit(L"ExposureMax")};
    answers.reset();
    StopWhenInterrupted();

    // Nobody at a terminal (or --yes, --no answering for them) means nobody
    // to cover a camera.
    const bool attended = StdinIsTerminal() && !context.answers.yesNo;
    CheckPlan(path, plan, linked, attended);
    PlanRun(context, plan, linked).run();
}

}  // namespace

const Command &RunCommand() {
    static const Command command{
        "run",
        "carry out a plan file: cooling, frames of each type, warming up, in one process",
        "PLAN [--slot imager|guider]",
        {},
        "PLAN is a TOML file (at most 1 MiB, arrays and tables nested at most 16 deep).\n"
        "Before the first step the whole plan is checked, and then the camera is linked\n"
        "and every step checked against it (binning, cooler, shutter) and the output\n"
        "folder against all of the plan's frames. Every mistake is reported with its\n"
        "line (\"night.toml:12: count must be a whole number\"), and nothing runs\n"
        "(exit status 2).\n\n"
        "  output = \"night\"     # folder for the files (default: the current one)\n"
        "  png = true           # also write PNG previews (default: false)\n"
        "  object = \"M42\"       # the object, in every frame's header (OBJECT)\n\n"
        "  [[step]]             # cool to a set-point and wait until the CCD is within\n"
        "  cool = -10.0         # 0.5 C of it, at most `wait` s (default 900); not\n"
        "  wait = 900           # reached in time, the plan stops (status 1)\n\n"
        "  [[step]]             # frames: files dark_0001.fits, ... or light_Ha_0001.fits\n"
        "  frames = \"light\"     # light, bias, dark, flat or autodark\n"
        "  count = 20           # (default 1)\n"
        "  time = 120.0         # seconds (default 1; a bias takes none)\n"
        "  bin = 2              # (default 1)\n"
        "  filter = \"Ha\"        # the filter in place; named in the files and FILTER\n"
        "  object = \"M42\"       # this step's object (default: the plan's)\n"
        "  delay = 5.0          # seconds between frames (default 0, at most 86400)\n\n"
        "  [[step]]             # warm up: to 5 C first (at most 600 s), then cooler off;\n"
        "  warm = 5.0           # warm = true switches the cooler off at once\n"
        "  wait = 600\n\n"
        "The camera stays linked from the first step to the last. Progress, Ctrl-C and\n"
        "file names are those of expose and cool; progress names each frame's step and\n"
        "its place in the step and the plan, and counts a delay down. A frame that\n"
        "starts more than 1 C from the cooler's set-point is warned of. Ctrl-C (or\n"
        "SIGTERM, SIGHUP) ends the current exposure as expose does and no further step\n"
        "runs (status 128 + the signal). A plan that set the cooler and has a warm step\n"
        "still warms up when it ends early, by a failure or a signal, and says so; a\n"
        "second Ctrl-C skips that and leaves the cooler on.\n\n"
        "A camera without a shutter takes darks and biases covered: at a terminal the\n"
        "plan waits before the first of them until the camera is covered (Enter), and\n"
        "before the next light frames until it is uncovered; unattended (no terminal,\n"
        "or --yes/--no) such a plan is refused. A camera with a light panel has it on\n"
        "for flat frames and off for light frames, as in expose; its camera is linked\n"
        "again at each switch.",
        &Run,
        {{"PLAN", "the plan file (TOML)"}},
    };
    return command;
}

}  // namespace host
