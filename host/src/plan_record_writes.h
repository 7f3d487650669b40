// A plan's record rewritten while the camera takes the next frame.
//
// The record is rewritten after every complete frame, and its sync costs
// as much as a frame's on a busy disk: on the main thread, between two
// exposures, it lengthened each frame of a plan. Here each rewrite takes a
// snapshot of the record (its text, as the frames complete so far make it)
// and writes it on a thread of its own, one at a time and in the frames'
// order; the file on disk is always a whole record (WriteRecordFile).
//
// The plan waits for the write under way before it starts another
// exposure, so that a record that cannot be written stops the plan as a
// frame that cannot be written does, and before it goes on past the end of
// a step (a delay, a cool or warm step, the plan's end); and as it ends by
// a failure or a signal, so that the record says what was done.
#pragma once

#include "plan_record.h"
#include "write_behind.h"

namespace host {

class PlanRecordWrites {
public:
    PlanRecordWrites() = default;
    // Waits for a write under way: the process never leaves it half done.
    ~PlanRecordWrites() = default;
    PlanRecordWrites(const PlanRecordWrites &) = delete;
    PlanRecordWrites &operator=(const PlanRecordWrites &) = delete;

    // Starts writing the record as it is now, once the write before has
    // ended. Throws that write's failure (HostError naming the record);
    // after a failure nothing more is written: the plan is ending.
    void write(const PlanRecord &record);
    // Waits for the write under way, and throws its failure.
    void wait();
    // The plan ends early: waits for the write under way; a failure not
    // yet reported is said. Never throws, so that what ended the plan is
    // what the command reports.
    void end() noexcept;

private:
    bool failed_ = false;   // a write failed: none follows
    WriteBehind background_;  // last: its thread ends before the rest goes
};

}  // namespace host
