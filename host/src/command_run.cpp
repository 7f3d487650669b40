// run: the steps of a plan file in one process, through the same cooling
// and exposure code as the cool and expose commands.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "carried_write.h"
#include "commands.h"
#include "console.h"
#include "cooling.h"
#include "dither.h"
#include "exposure_cycle.h"
#include "fits_writer.h"
#include "flat_level.h"
#include "frame_sink.h"
#include "interrupt.h"
#include "light_panel.h"
#include "link_answers.h"
#include "plan_check.h"
#include "plan_estimate.h"
#include "plan_file.h"
#include "plan_record.h"
#include "plan_record_writes.h"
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
           (step.level ? " at level " + Short(*step.level) : step.seconds ? " " + Short(*step.seconds) + " s" : "") +
           " bin " + std::to_string(step.bin) + (step.delay > 0 ? ", " + Short(step.delay) + " s apart" : "") +
           (step.dither > 0 ? ", dithering up to " + std::to_string(step.dither) + " ms" : "");
}

std::string Adu(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// The CCD's temperature now, when the camera has a cooler to read.
std::optional<double> TemperatureNow(PluginCamera &camera) {
    double temperature = 0, power = 0, setPoint = 0;
    int coolerOn = 0;
    if (camera.CCQueryTemperature(temperature, power, nullptr, 0, coolerOn, setPoint) != 0) return std::nullopt;
    if (!coolerOn && temperature == 0 && setPoint == 0) return std::nullopt;
    return temperature;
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

class PlanRun : public FrameSink {
public:
    PlanRun(CommandContext &context, const Plan &plan, const LinkedCamera &linked, const CameraFacts &facts,
            PlanRecord &record, bool json)
        : context_(context), plan_(plan), linked_(linked), facts_(facts), record_(record), json_(json),
          random_(std::random_device{}()) {
        for (const PlanStep &step : plan.steps)
            if (step.kind == PlanStep::Kind::Frames) planFrames_ += step.count;
        for (size_t i = 0; i < plan.steps.size(); ++i) done_.push_back(record.completeIn(i));
        for (long done : done_) framesDone_ += done;
    }

    // The first step with frames still to take (after the last step with
    // frames when none has); 0 while no frame is complete.
    size_t resumeStep() const {
        if (framesDone_ == 0) return 0;
        size_t after = 0;
        for (size_t i = 0; i < plan_.steps.size(); ++i) {
            const PlanStep &step = plan_.steps[i];
            if (step.kind != PlanStep::Kind::Frames) continue;
            if (done_[i] < step.count) return i;
            after = i + 1;
        }
        return after;
    }

    // Before the first step: what the plan (or what is left of it) takes.
    void announce(size_t from) {
        basis_.temperature = TemperatureNow(linked_.camera);
        const PlanEstimate estimate = EstimatePlan(plan_, from, done_, basis_);
        const auto ends = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(estimate.total()));
        std::string parts;
        auto part = [&](const char *name, double seconds) {
            if (seconds > 0) parts += std::string(parts.empty() ? "" : ", ") + name + " " + DescribeDuration(seconds);
        };
        part("exposures", estimate.exposures);
        part("read-outs", estimate.readouts);
        part("delays", estimate.delays);
        part("cooling", estimate.cooling);
        part("dithers", estimate.dithers);
        PrintMessage(std::string(from > 0 ? "what is left of the plan" : "the plan") + " takes about " +
                     DescribeDuration(estimate.total()) + " and ends about " + DescribeClock(ends) +
                     (parts.empty() ? "" : " (" + parts + ")"));
        if (!json_) return;
        nlohmann::ordered_json line;
        line["plan_seconds"] = estimate.total();
        line["plan_ends"] = IsoUtc(ends) + "Z";
        line["exposures"] = estimate.exposures;
        line["readouts"] = estimate.readouts;
        line["delays"] = estimate.delays;
        line["cooling"] = estimate.cooling;
        line["dithers"] = estimate.dithers;
        line["frames_complete"] = framesDone_;
        line["frames"] = planFrames_;
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    }

    // Runs every step from `from` on (before it, only the last cooling or
    // warming step, to bring the camera where the plan had it); whatever
    // ends the plan early, the warm-up it has still runs once the cooler
    // was set.
    void run(size_t from) {
        const size_t steps = plan_.steps.size();
        size_t index = 0;
        try {
            std::optional<size_t> restore;
            for (size_t i = 0; i < from && i < steps; ++i)
                if (plan_.steps[i].kind != PlanStep::Kind::Frames) restore = i;
            if (restore) {
                PrintMessage("resuming: " + StepPlace(*restore, steps) + " (line " +
                             std::to_string(plan_.steps[*restore].line) + ") again: " + Describe(plan_.steps[*restore]));
                index = *restore;
                runStep(*restore);
            }
            for (index = from; index < steps; ++index) {
                const PlanStep &step = plan_.steps[index];
                StopWhenInterrupted();
                PrintMessage(StepPlace(index, steps) + " (line " + std::to_string(step.line) + "): " + Describe(step) +
                             (done_[index] > 0 ? " (" + std::to_string(done_[index]) + " complete already)" : ""));
                runStep(index);
                StopWhenInterrupted();
            }
        } catch (...) {
            // The record says what was done before anything else is tried.
            recordWrites_.end();
            warmUpAfterFailure(index);
            throw;
        }
        recordWrites_.wait();
        record_.finish();
        PrintMessage("plan complete: " + std::to_string(steps) + " steps");
    }

    // FrameSink: the plan's marks in the frame's header.
    void annotate(FitsHeader &header, const FrameStatistics &statistics, bool endedEarly) override {
        header.dither = sentDither_;
        header.rejected.clear();
        if (endedEarly) return;
        // Known now for the next flat's time: the frame is recorded only
        // once written, while the next one exposes.
        lastMean_ = statistics.mean;
        const PlanStep &step = plan_.steps[current_];
        if (step.level && !WithinTolerance(statistics.mean, levelTarget_, step.tolerance))
            header.rejected = "mean " + Adu(statistics.mean) + " ADU, off the flats' level " + Adu(levelTarget_) +
                              " ADU +- " + Short(step.tolerance * 100) + " %";
        if (step.rejectMedian && header.rejected.empty()) {
            // The step's first kept frame is the reference.
            std::optional<double> reference;
            for (const RecordedFrame &frame : record_.frames())
                if (frame.step == current_ && frame.rejected.empty()) {
                    reference = frame.statistics.median;
                    break;
                }
            if (reference && *reference > 0 &&
                std::fabs(statistics.median - *reference) > *step.rejectMedian * *reference)
                header.rejected = "median " + Adu(statistics.median) + " ADU, more than " +
                                  Short(*step.rejectMedian * 100) + " % off the step's first kept frame's (" +
                                  Adu(*reference) + " ADU)";
        }
    }

    // FrameSink: a complete frame, recorded at once (its record written
    // while the next frame exposes).
    void saved(const SavedFrame &frame, const FitsHeader &header, const FrameStatistics &statistics) override {
        record_.add({current_, frame.fits.string(), header.exposureSeconds, statistics, header.rejected});
        recordWrites_.write(record_);
        ++done_[current_];
        ++framesDone_;
    }

    std::optional<PlanPlace> place() const override {
        PlanPlace place;
        place.step = current_ + 1;
        place.steps = plan_.steps.size();
        place.frame = currentFrame_;
        place.stepFrames = plan_.steps[current_].count;
        // What is left once this frame is recorded.
        std::vector<long> done = done_;
        ++done[current_];
        place.secondsLeft = EstimatePlan(plan_, current_, done, basis_).total();
        place.ends = IsoUtc(std::chrono::system_clock::now() +
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(place.secondsLeft))) +
                     "Z";
        return place;
    }

    // What expose writes a step's frames through.
    CarriedWrite &writes() { return writes_; }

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
            if (done_[index] >= step.count) break;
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

    // The flats' time for the target level, from test exposures that are
    // not saved.
    double findLevelTime(const PlanStep &step, const std::string &place) {
        PluginCamera &camera = linked_.camera;
        const auto slot = static_cast<enumWhichCCD2>(linked_.slot);
        const int bin = static_cast<int>(step.bin);
        int width = 0, height = 0, untouched = 0;
        CheckResult(camera.CCGetChipSize(ZZCAM2_ASCOM, slot, bin, bin, 0, width, height, untouched), "CCGetChipSize");
        FrameBuffer buffer;
        buffer.resize(width, height);
        const double saturation = static_cast<double>(largestValue());
        auto test = [&](double seconds) {
            CheckResult(camera.CCSetBinnedSubFrame(ZZCAM2_ASCOM, slot, 0, 0, width, height), "CCSetBinnedSubFrame");
            Progress progress(place + " test exposure for the flats' level, " + Short(seconds) + " s bin " +
                              std::to_string(bin));
            const FrameRequest request{linked_.slot, seconds, PICTURE_FLAT_FIELD, std::nullopt, &context_.dialogs};
            if (!CaptureFrame(camera, request, buffer, progress) || InterruptCount() > 0)
                throw HostError("interrupted", InterruptExitCode());
            const double mean = MeasureFrame(buffer.view(), static_cast<uint32_t>(saturation)).mean;
            PrintMessage("test exposure " + Short(seconds) + " s: mean " + Adu(mean) + " ADU (not saved)");
            return mean;
        };
        const double seconds = FindLevelTime(step.seconds.value_or(1.0), levelTarget_, step.tolerance, saturation,
                                             levelLimits(), test);
        PrintMessage("the flats' level " + Adu(levelTarget_) + " ADU takes " + Short(seconds) + " s");
        return seconds;
    }

    // The camera's largest pixel value, as the host's 16-bit frames keep it.
    long largestValue() const { return std::clamp(facts_.maxAdu.value_or(65535), 1L, 65535L); }

    ExposureLimits levelLimits() const {
        ExposureLimits limits;
        if (linked_.shortestExposure && *linked_.shortestExposure > 0) limits.shortest = *linked_.shortestExposure;
        if (linked_.longestExposure) limits.longest = *linked_.longestExposure;
        return limits;
    }

    void frames(size_t index) {
        const PlanStep &step = plan_.steps[index];
        current_ = index;
        ParsedOptions options;
        options.values_["type"] = step.type;
        options.values_["bin"] = std::to_string(step.bin);
        options.values_["output"] = plan_.output;
        if (step.name.empty())
            options.values_["prefix"] = step.filter.empty() ? step.type : step.type + "_" + step.filter;
        else
            options.values_["name"] = step.name;
        if (step.seconds) options.values_["time"] = Text(*step.seconds);
        if (!step.filter.empty()) options.values_["filter"] = step.filter;
        const std::string &object = step.object.empty() ? plan_.object : step.object;
        if (!object.empty()) options.values_["object"] = object;
        if (plan_.png) options.values_["png"] = "";
        if (json_) options.values_["json"] = "";
        // Progress names the frame's place in the step and in the plan.
        const std::string place = StepPlace(index, plan_.steps.size());
        options.values_[kFramePlace] = place;
        options.values_[kFramesInStep] = std::to_string(step.count);
        options.values_[kFramesInPlan] = std::to_string(planFrames_);
        options.values_["count"] = "1";

        // The panel switched once for the whole step, not for each frame.
        const LightPanelScope panel(linked_.camera, linked_.slot,
                                    step.type == "flat" ? PICTURE_FLAT_FIELD : step.type == "light" ? PICTURE_LIGHT
                                                                                                    : PICTURE_BIAS);
        std::optional<double> levelTime;
        if (step.level) levelTarget_ = TargetLevel(step, largestValue());
        // Each frame is written while the next one exposes; the step's last
        // write ends with the step, by a failure or a signal too (the frame
        // written is then still reported and recorded).
        struct EndWrites {
            CarriedWrite &writes;
            ~EndWrites() { writes.end(); }
        } endWrites{writes_};

        // Frames one at a time: each is recorded as it is complete, and the
        // file numbers go on from frame to frame.
        bool first = true;
        for (long frame = done_[index] + 1; frame <= step.count; ++frame) {
            currentFrame_ = frame;
            if (!first && step.delay > 0) {
                // The time between frames is idle: the frame is written
                // and recorded before it.
                writes_.finish();
                recordWrites_.wait();
                Wait(step.delay, place + " delay before frame " + std::to_string(frame) + "/" +
                                     std::to_string(step.count));
            }
            sentDither_.reset();
            if (DitherBefore(step, frame)) dither(step, place, frame);
            if (step.level) {
                levelTime = levelTime ? NextLevelTime(*levelTime, lastMean_, levelTarget_, 0, levelLimits())
                                      : findLevelTime(step, place);
                options.values_["time"] = Text(*levelTime);
            }
            first = false;
            // The record of the frame before the one still being written
            // is on disk before another exposure starts: a record that
            // cannot be written stops the plan as a frame that cannot be.
            recordWrites_.wait();
            options.values_[kFirstFrame] = std::to_string(frame);
            // The frame still being written counts as taken.
            const long writing = writes_.busy() ? 1 : 0;
            std::vector<long> done = done_;
            done[index] += writing;
            options.values_[kFramesBefore] = std::to_string(framesDone_ + writing);
            options.values_[kPlanTimeLeft] = DescribeDuration(EstimatePlan(plan_, index, done, basis_).total());
            const auto started = std::chrono::steady_clock::now();
            try {
                ExposeCommand().run(context_, options);
            } catch (...) {
                // What stopped this frame before its exposure (a folder
                // gone) may have made the last frame's write fail: that
                // failure names the file, and is the one reported.
                writes_.finish();
                throw;
            }
            StopWhenInterrupted();
            // What frames cost beyond their exposure, for the time left.
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const double exposed = step.level ? *levelTime : step.seconds.value_or(step.type == "bias" ? 0.0 : 1.0);
            overheads_ += std::max(0.0, took - exposed);
            basis_.readoutSeconds = overheads_ / static_cast<double>(++framesTaken_);
        }
        writes_.finish();
        recordWrites_.wait();
    }

    void dither(const PlanStep &step, const std::string &place, long frame) {
        const auto offset = RandomDither(step.dither, random_);
        PrintMessage(place + " dither before frame " + std::to_string(frame) + ": pulse " +
                     (offset.first >= 0 ? "east " : "west ") + std::to_string(std::abs(offset.first)) + " ms, " +
                     (offset.second >= 0 ? "north " : "south ") + std::to_string(std::abs(offset.second)) + " ms");
        SendDither(linked_.camera, offset);
        StopWhenInterrupted();
        sentDither_ = offset;
        if (step.settle > 0) Wait(step.settle, place + " settling after the dither before frame " + std::to_string(frame));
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
    const CameraFacts &facts_;
    PlanRecord &record_;
    bool json_;
    std::mt19937 random_;
    long planFrames_ = 0;
    long framesDone_ = 0;
    std::vector<long> done_;   // frames complete in each step
    size_t current_ = 0;       // the step taking frames
    long currentFrame_ = 0;
    std::optional<std::pair<int, int>> sentDither_;   // before the frame being taken
    double levelTarget_ = 0;
    double lastMean_ = 0;
    EstimateBasis basis_;
    double overheads_ = 0;
    long framesTaken_ = 0;
    bool cooled_ = false;    // a cool step ran and no warm step after it
    bool covered_ = false;   // the user covered a camera without a shutter
    // The record's rewrite under way; before writes_, whose last frame,
    // written as the plan ends, is recorded through it.
    PlanRecordWrites recordWrites_;
    // The step's frame still being written (expose writes through it);
    // last, so that a write under way ends before the rest goes.
    CarriedWrite writes_;
};

// Gives expose the plan's sink and camera for the span of the plan.
class PlanFramesScope {
public:
    PlanFramesScope(CommandContext &context, FrameSink &sink, const CameraFacts &facts, CarriedWrite &writes)
        : context_(context) {
        context_.frameSink = &sink;
        context_.cameraFacts = &facts;
        context_.carriedWrite = &writes;
    }
    ~PlanFramesScope() {
        context_.frameSink = nullptr;
        context_.cameraFacts = nullptr;
        context_.carriedWrite = nullptr;
    }
    PlanFramesScope(const PlanFramesScope &) = delete;
    PlanFramesScope &operator=(const PlanFramesScope &) = delete;

private:
    CommandContext &context_;
};

// The plan's record, and from where the plan goes on: refused when a
// record of an unfinished run is there and the user said neither --resume
// nor --fresh, or when --resume finds the plan changed since.
PlanRecord TakeRecord(const std::string &path, const Plan &plan, bool resume, bool fresh) {
    const auto file = PlanRecord::PathFor(path, plan);
    // Afresh, whatever record is there (even one that cannot be read).
    if (fresh) return PlanRecord(file, path, plan);
    std::optional<PlanRecord> found = PlanRecord::Read(file);
    const std::string again = "vantry-host run " + path;
    if (found && !resume && !fresh) {
        // A plan carried out whole may be run again (the next night): its
        // frames are kept, the new ones numbered after them.
        if (found->complete()) {
            PrintMessage(file.string() + " records this plan complete: taking its frames again (the files taken "
                                         "are kept)");
            return PlanRecord(file, path, plan);
        }
        const size_t complete = found->frames().size();
        throw UsageError(file.string() + " records " + std::to_string(complete) + " frame" +
                         (complete == 1 ? "" : "s") + " of this plan complete: " + again +
                         " --resume goes on from the first frame not yet complete, " + again +
                         " --fresh starts it again (the files taken are kept)");
    }
    if (!found) {
        if (resume) PrintMessage("no record of this plan's progress in " + file.string() + ": starting at its first step");
        PlanRecord record(file, path, plan);
        return record;
    }
    const std::vector<std::string> changes = found->changesFrom(path, plan);
    if (!changes.empty()) {
        std::string message = "the plan changed since " + file.string() + " was written:";
        for (const std::string &change : changes) message += "\n  " + change;
        throw UsageError(message + "\n" + again + " --fresh starts it afresh (the files taken are kept)");
    }
    for (const std::string &gone : found->forgetMissing())
        PrintMessage("the recorded frame " + gone + " is gone: it is taken again");
    return std::move(*found);
}

void Run(CommandContext &context, const ParsedOptions &options) {
    const std::string &path = options.arguments_.at(0);
    const bool resume = options.has("resume"), fresh = options.has("fresh");
    if (resume && fresh) throw UsageError("--resume and --fresh contradict each other");
    const Plan plan = ReadPlan(path);
    PlanRecord record = TakeRecord(path, plan, resume, fresh);
    if (resume && record.complete()) {
        PrintMessage(record.file().string() + " records this plan complete: nothing is left to do");
        return;
    }

    // The handlers first, for the whole plan: a signal while the camera is
    // linked, or between steps, ends the plan like one during a step.
    InterruptScope interrupts;
    PluginCamera &camera = context.plugin.camera(context.slot);
    // One link for the whole plan: the camera stays connected, and its
    // cooler as set, from step to step.
    std::optional<LinkAnswers> answers(std::in_place);
    CameraLink link(camera, context.slot);
    const LinkedCamera linked{camera,
                              context.slot,
                              answers->hasShutter(),
                              answers->canSetTemperature(),
                              answers->exposureLimit(L"ExposureMax"),
                              answers->exposureLimit(L"ExposureMin"),
                              answers->canPulseGuide(),
                              answers->maxAdu()};
    const CameraFacts facts{answers->cameraName(), answers->maxAdu()};
    answers.reset();
    StopWhenInterrupted();

    // Nobody at a terminal (or --yes, --no answering for them) means nobody
    // to cover a camera.
    const bool attended = StdinIsTerminal() && !context.answers.yesNo;
    CheckPlan(path, plan, linked, attended);
    // Written before the first step, so that the record is there (and
    // names this plan) however soon the plan ends.
    record.write();
    PlanRun run(context, plan, linked, facts, record, options.has("json"));
    const PlanFramesScope scope(context, run, facts, run.writes());
    const size_t from = run.resumeStep();
    run.announce(from);
    run.run(from);
}

}  // namespace

const Command &RunCommand() {
    static const Command command{
        "run",
        "carry out a plan file: cooling, frames of each type, warming up, in one process",
        "PLAN [--resume | --fresh] [--json] [--slot imager|guider]",
        {
            {"resume", nullptr, "go on from the first frame not yet complete"},
            {"fresh", nullptr, "start again though the record shows frames complete"},
            {"json", nullptr, "print the estimate and each frame as a JSON line"},
        },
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
        "  delay = 5.0          # seconds between frames (default 0, at most 86400)\n"
        "  name = \"{object}_{filter}_{seq}\"  # file names from fields, as expose --name\n"
        "  dither = 800         # lights: before each frame but the first, a guide pulse\n"
        "                       # of random direction, up to 800 ms per axis (at most\n"
        "                       # 60000), through the camera's guide port (DITHERX,\n"
        "                       # DITHERY: ms east and north, negative west and south)\n"
        "  dither_every = 2     # dither before every 2nd frame only (default 1)\n"
        "  settle = 5.0         # seconds to wait after a dither (default 5)\n"
        "  level = 30000        # flats: the mean level in ADU (a number up to 1: that\n"
        "                       # fraction of the camera's largest value) instead of a\n"
        "                       # time, found by test exposures (not saved) from `time`\n"
        "                       # (default 1 s); each next flat's time is corrected\n"
        "  tolerance = 0.1      # a flat's mean this fraction off the level (default 0.1)\n"
        "                       # is marked rejected\n"
        "  reject_median = 0.2  # mark a frame rejected whose median is more than this\n"
        "                       # fraction off that of the step's first kept frame\n\n"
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
        "again at each switch.\n\n"
        "Before the first step the plan prints how long it will take and when it will\n"
        "end (exposures, read-outs, delays, cooling, dithers), and each frame's progress\n"
        "the plan's time left. With --json the estimate is the first line of standard\n"
        "output (plan_seconds, plan_ends, and each part), and each frame's line has, as\n"
        "well as what expose --json gives, step, steps, frame, frames, plan_seconds_left\n"
        "and plan_ends.\n\n"
        "A dither needs a camera with a guide port: a plan that dithers on one without is\n"
        "refused. A flats' level the light cannot reach within the camera's exposure\n"
        "limits ends the plan before any flat is saved (status 1).\n\n"
        "Every frame's median, mean, standard deviation and saturated pixels (at the\n"
        "camera's largest value) are in its JSON line and the plan's record. A frame\n"
        "marked rejected (a flat off its level, a median off with reject_median) is kept\n"
        "like any other, with REJECTED = '<why>' in its header and its JSON line.\n\n"
        "The plan's record, OUTPUT/<plan file's name>.progress.json, names the plan and\n"
        "lists every frame complete (a frame ended early is not), rewritten after each.\n"
        "As in expose, each frame of a step is written while the next one exposes and\n"
        "recorded once written; a write that fails ends the plan before another\n"
        "exposure starts. The record is rewritten while the next frame exposes too, and\n"
        "is on disk before a delay, the next step and the plan's end (by a signal or a\n"
        "failure too); a record that cannot be written ends the plan likewise.\n"
        "Run again while its record shows frames still to take, the plan is refused\n"
        "(status 2) unless --resume goes on from the first frame not yet complete\n"
        "(running the last cool or warm step before it again first) or --fresh starts\n"
        "it again; --resume refuses a plan changed since its record was written, with\n"
        "what changed. A plan whose record shows it complete runs again from its first\n"
        "step. Frames already taken are never overwritten or renumbered: new ones take\n"
        "the next free numbers.",
        &Run,
        {{"PLAN", "the plan file (TOML)"}},
    };
    return command;
}

}  // namespace host
