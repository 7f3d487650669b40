// A plan's record of its progress, kept beside its frames in the output
// folder (<output>/<plan file's stem>.progress.json): which plan it is (its
// path, the hash of its text and each step's settings), and every frame
// complete so far with its file and statistics. Rewritten whole after each
// complete frame, under a temporary name renamed over the old record, so
// that a record is never half-written whenever the plan is ended. A plan
// rewrites it between frames on a thread of its own (plan_record_writes.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame_statistics.h"
#include "plan_file.h"

namespace host {

struct RecordedFrame {
    size_t step = 0;        // its step's index in the plan
    std::string path;       // the FITS file
    double seconds = 0;     // exposed
    FrameStatistics statistics;
    std::string rejected;   // why it is marked rejected; empty: kept
};

// Every setting of a step that changes its frames, as the plan file has them
// ("frames = \"dark\", count = 4, time = 60, bin = 1").
std::string StepSettings(const PlanStep &step);

class PlanRecord {
public:
    // Where the record of the plan at planPath is kept.
    static std::filesystem::path PathFor(const std::string &planPath, const Plan &plan);
    // The record kept there; nothing when there is none. Throws HostError
    // when it cannot be read or is no plan's record.
    static std::optional<PlanRecord> Read(const std::filesystem::path &file);

    // A record of the plan with nothing complete (not yet written).
    PlanRecord(std::filesystem::path file, const std::string &planPath, const Plan &plan);

    const std::filesystem::path &file() const { return file_; }
    // How the plan differs from the one recorded, a line each: nothing when
    // it is the same plan (its text may differ in comments and layout).
    std::vector<std::string> changesFrom(const std::string &planPath, const Plan &plan) const;
    bool complete() const { return complete_; }
    const std::vector<RecordedFrame> &frames() const { return frames_; }
    long completeIn(size_t step) const;
    // Forgets the frames whose files are gone (they are taken again), and
    // says which they were.
    std::vector<std::string> forgetMissing();

    // A frame complete: kept here, written with the next write.
    void add(const RecordedFrame &frame);
    // The plan complete: writes the record. Throws HostError naming it.
    void finish();
    // Writes the record as it is now. Throws HostError naming it.
    void write() const;
    // The record as it is now, as written.
    std::string text() const;

private:
    PlanRecord() = default;

    std::filesystem::path file_;
    std::string planPath_;
    uint64_t hash_ = 0;
    std::string settings_;                // the plan's own: output, png, object
    std::vector<std::string> steps_;      // StepSettings of each step
    std::vector<RecordedFrame> frames_;
    bool complete_ = false;
};

// Writes a record's text to its file, whole or not at all: under a
// temporary name, synced, renamed over the old record. Throws HostError
// naming the record.
void WriteRecordFile(const std::filesystem::path &file, const std::string &text);

}  // namespace host
