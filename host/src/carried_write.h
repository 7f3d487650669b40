// A frame's write carried from one expose call to the next. A plan takes
// its frames one call at a time (it dithers, sets each flat's time and
// records each frame between them) and still has frame k written while
// frame k+1 exposes: it keeps this for the span of a step, expose writes
// through it and leaves the last frame's write under way, and the next
// call finishes that write as soon as its exposure has started. The plan
// finishes the last one when the step ends, before a delay, and when it
// fails or is interrupted.
#pragma once

#include <optional>

#include "exposure_cycle.h"
#include "fits_writer.h"
#include "frame_saving.h"
#include "output_files.h"

namespace host {

struct CarriedWrite {
    FrameBuffer buffer;                   // the frame being written was read out here
    FitsWriter writer;
    std::optional<FrameNamer> namer;      // the step's: its names follow on from frame to frame
    std::optional<FrameSaving> saving;    // last: finished (and reported) before the rest goes

    bool busy() const { return saving && saving->busy(); }
    // Finishes the write under way and reports the frame; throws HostError
    // naming the file that could not be written (FrameSaving::finish).
    void finish() {
        if (saving) saving->finish();
    }
    // The step is over, by a failure or a signal too: a write under way is
    // finished and reported, or why it failed is said; never throws.
    void end() {
        saving.reset();
        namer.reset();
    }
};

}  // namespace host
