/*
 * Keeps a record, as JSON in the plan's output folder, of which plan a run carries out and of
 * every frame it has saved. The plan's settings and each step are stored as text in one form built
 * by PlanSettings and StepSettings, which changesFrom compares with the current plan's. Read loads
 * a record, forgetMissing drops frames whose files are gone, and add and finish grow and close it.
 * write replaces the file through a temporary copy.
 */
#include "plan_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "owners/unique_resource.h"
#include "results.h"

namespace host {

namespace {

struct FileDescriptorTraits {
    using Handle = int;
    static constexpr int invalid() noexcept { return -1; }
    static void close(int fd) noexcept { ::close(fd); }
};
using UniqueFileDescriptor = platform::UniqueResource<FileDescriptorTraits>;

// %g prints 120.0 as 120, so time = 120 and time = 120.0 give the same settings text.
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// Uses the same form as a step's settings; object appears only when it is set.
std::string PlanSettings(const Plan &plan) {
    return "output = " + Quoted(plan.output) + ", png = " + (plan.png ? "true" : "false") +
           (plan.object.empty() ? "" : ", object = " + Quoted(plan.object));
}

// The content hash as 16 lower-case hex digits, which Read parses back with base 16.
std::string Hex(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Absolute, with . and .. resolved as far as the path exists, so the same plan named by different
// relative paths gives the same text; errors are ignored.
std::string AbsolutePlanPath(const std::string &planPath) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(planPath), ignored).string();
}

// Every failure to read a record ends here, with advice to move the file away.
[[noreturn]] void NotARecord(const std::filesystem::path &file, const std::string &why) {
    throw HostError("cannot read the plan's record " + file.string() + ": " + why +
                    " (move it away to start the plan afresh)");
}

}  // namespace

std::string StepSettings(const PlanStep &step) {
    switch (step.kind) {
    case PlanStep::Kind::Cool:
        // A Cool step always has a set-point, because its cool key is required and sets it.
        return "cool = " + Number(*step.setPoint) + (step.wait ? ", wait = " + Number(*step.wait) : "");
    case PlanStep::Kind::Warm:
        return std::string("warm = ") + (step.setPoint ? Number(*step.setPoint) : "true") +
               (step.wait ? ", wait = " + Number(*step.wait) : "");
    case PlanStep::Kind::Frames:
        break;
    }
    // count and bin are always written, so count = 1 and no count give the same text; the other
    // settings appear only when set.
    std::string text = "frames = " + Quoted(step.type) + ", count = " + std::to_string(step.count);
    if (step.seconds) text += ", time = " + Number(*step.seconds);
    text += ", bin = " + std::to_string(step.bin);
    if (!step.filter.empty()) text += ", filter = " + Quoted(step.filter);
    if (!step.object.empty()) text += ", object = " + Quoted(step.object);
    if (step.delay > 0) text += ", delay = " + Number(step.delay);
    if (!step.name.empty()) text += ", name = " + Quoted(step.name);
    // dither_every and settle are written only with dither, and tolerance only with level.
    if (step.dither > 0)
        text += ", dither = " + std::to_string(step.dither) + ", dither_every = " + std::to_string(step.ditherEvery) +
                ", settle = " + Number(step.settle);
    if (step.level) text += ", level = " + Number(*step.level) + ", tolerance = " + Number(step.tolerance);
    if (step.rejectMedian) text += ", reject_median = " + Number(*step.rejectMedian);
    return text;
}

// Example: plan nights/m42.toml with output = "night" gives night/m42.progress.json.
std::filesystem::path PlanRecord::PathFor(const std::string &planPath, const Plan &plan) {
    return std::filesystem::path(plan.output) /
           (std::filesystem::path(planPath).stem().string() + ".progress.json");
}

PlanRecord::PlanRecord(std::filesystem::path file, const std::string &planPath, const Plan &plan)
    : file_(std::move(file)), planPath_(AbsolutePlanPath(planPath)), hash_(plan.contentHash),
      settings_(PlanSettings(plan)) {
    // One settings string per step, in plan order.
    for (const PlanStep &step : plan.steps) steps_.push_back(StepSettings(step));
}

std::optional<PlanRecord> PlanRecord::Read(const std::filesystem::path &file) {
    std::error_code missing;
    // No file means no record yet. If existence cannot be checked, the open below reports the
    // reason.
    if (!std::filesystem::exists(file, missing) && !missing) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) NotARecord(file, std::strerror(errno));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    PlanRecord record;
    record.file_ = file;
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        record.planPath_ = json.at("plan").get<std::string>();
        // A hash that is not hex makes stoull throw, and the catch below turns that into a
        // NotARecord.
        record.hash_ = std::stoull(json.at("hash").get<std::string>(), nullptr, 16);
        record.settings_ = json.at("settings").get<std::string>();
        record.steps_ = json.at("steps").get<std::vector<std::string>>();
        record.complete_ = json.at("complete").get<bool>();
        for (const nlohmann::json &entry : json.at("frames")) {
            RecordedFrame frame;
            const long step = entry.at("step").get<long>();
            // Steps are numbered from 1 in the file and from 0 in memory; a number outside the
            // record's steps refuses the whole record.
            if (step < 1 || static_cast<size_t>(step) > record.steps_.size()) NotARecord(file, "a frame of no step");
            frame.step = static_cast<size_t>(step - 1);
            frame.path = entry.at("path").get<std::string>();
            frame.seconds = entry.at("time").get<double>();
            frame.statistics.median = entry.at("median").get<double>();
            frame.statistics.mean = entry.at("mean").get<double>();
            frame.statistics.deviation = entry.at("deviation").get<double>();
            frame.statistics.saturated = entry.at("saturated").get<long>();
            // rejected holds the reason as text, or false for a kept frame.
            if (entry.at("rejected").is_string()) frame.rejected = entry.at("rejected").get<std::string>();
            record.frames_.push_back(std::move(frame));
        }
    } catch (const HostError &) {
        throw;
    } catch (const std::exception &error) {
        NotARecord(file, std::string("it is not a plan's record: ") + error.what());
    }
    return record;
}

// Builds a record of the current plan to get its texts in the same form, then compares the path,
// the settings and each step by position. Example: a record of 3 steps and a plan of 2 give "step
// 3 (...) is gone".
std::vector<std::string> PlanRecord::changesFrom(const std::string &planPath, const Plan &plan) const {
    const PlanRecord now(file_, planPath, plan);
    std::vector<std::string> changes;
    if (now.planPath_ != planPath_) changes.push_back("the record is of the plan " + planPath_);
    if (now.settings_ != settings_) changes.push_back("the plan's settings were " + settings_ + ", now " + now.settings_);
    const size_t steps = std::max(steps_.size(), now.steps_.size());
    for (size_t i = 0; i < steps; ++i) {
        const std::string step = "step " + std::to_string(i + 1);
        if (i >= now.steps_.size())
            changes.push_back(step + " (" + steps_[i] + ") is gone");
        else if (i >= steps_.size())
            changes.push_back(step + " (line " + std::to_string(plan.steps[i].line) + ") is new: " + now.steps_[i]);
        else if (steps_[i] != now.steps_[i])
            changes.push_back(step + " (line " + std::to_string(plan.steps[i].line) + ") was " + steps_[i] + ", now " +
                              now.steps_[i]);
    }
    return changes;
}

// step is 0-based, as in RecordedFrame.
long PlanRecord::completeIn(size_t step) const {
    long count = 0;
    for (const RecordedFrame &frame : frames_) count += frame.step == step ? 1 : 0;
    return count;
}

// A frame whose existence cannot be checked is kept, and any missing frame clears complete_.
std::vector<std::string> PlanRecord::forgetMissing() {
    std::vector<std::string> missing;
    std::vector<RecordedFrame> kept;
    for (RecordedFrame &frame : frames_) {
        std::error_code error;
        if (std::filesystem::exists(frame.path, error) || error)
            kept.push_back(std::move(frame));
        else
            missing.push_back(frame.path);
    }
    frames_ = std::move(kept);
    if (!missing.empty()) complete_ = false;
    return missing;
}

// Changes memory only; nothing reaches the file until write or finish.
void PlanRecord::add(const RecordedFrame &frame) { frames_.push_back(frame); }

void PlanRecord::finish() {
    complete_ = true;
    write();
}

void PlanRecord::write() const { WriteRecordFile(file_, text()); }

std::string PlanRecord::text() const {
    nlohmann::ordered_json json;
    json["plan"] = planPath_;
    json["hash"] = Hex(hash_);
    json["settings"] = settings_;
    json["steps"] = steps_;
    json["complete"] = complete_;
    json["frames"] = nlohmann::ordered_json::array();
    for (const RecordedFrame &frame : frames_) {
        nlohmann::ordered_json entry;
        entry["step"] = frame.step + 1;
        entry["path"] = frame.path;
        entry["time"] = frame.seconds;
        entry["median"] = frame.statistics.median;
        entry["mean"] = frame.statistics.mean;
        entry["deviation"] = frame.statistics.deviation;
        entry["saturated"] = frame.statistics.saturated;
        entry["rejected"] = frame.rejected.empty() ? nlohmann::ordered_json(false) : nlohmann::ordered_json(frame.rejected);
        json["frames"].push_back(std::move(entry));
    }
    // Indents by one space, and replaces invalid UTF-8 in paths or reasons instead of throwing.
    return json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void WriteRecordFile(const std::filesystem::path &file, const std::string &text) {
    // The temporary file sits beside the record, on the same file system, so rename can replace
    // the record in one step.
    const std::filesystem::path temporary = file.string() + ".tmp";
    // Removes the temporary file before throwing, so a failed write leaves the old record as it
    // was.
    auto fail = [&](const std::string &why) {
        ::unlink(temporary.c_str());
        throw HostError("cannot write the plan's record " + file.string() + ": " + why);
    };
    {
        // The block closes the descriptor before the rename.
        UniqueFileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) fail(std::strerror(errno));
        const char *at = text.data();
        size_t left = text.size();
        while (left > 0) {
            // write may write less than asked, so the loop goes on from where it stopped and
            // retries after a signal.
            const ssize_t written = ::write(fd.get(), at, left);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) fail(std::strerror(errno));
            at += written;
            left -= static_cast<size_t>(written);
        }
        // On the disk before it replaces the record: a crash leaves the old
        // record or the new one, never an empty file.
        if (::fsync(fd.get()) != 0) fail(std::strerror(errno));
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail(std::strerror(errno));
}

}  // namespace host
