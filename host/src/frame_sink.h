// What a plan learns of, and adds to, each frame that expose takes for it.
// expose calls the sink (when its context has one) for every frame it
// saves: before writing, to add the plan's marks to the header, and once
// the files are written, so that the plan can record the frame.
#pragma once

#include <optional>
#include <string>

#include "fits_writer.h"
#include "frame_files.h"
#include "frame_statistics.h"

namespace host {

// What the host read of the camera when it linked it: kept by a plan, so
// that expose, inside the plan's link, need not link again to learn it.
struct CameraFacts {
    std::string name;              // the driver's Name (INSTRUME); empty: unknown
    std::optional<long> maxAdu;    // the camera's largest pixel value
};

// Where a frame stands in its plan, for its JSON line.
struct PlanPlace {
    size_t step = 0, steps = 0;     // 1-based
    long frame = 0, stepFrames = 0;
    double secondsLeft = 0;          // the plan's estimated time left after this frame
    std::string ends;                // its estimated end (UTC)
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Before the frame is written: sets the header's plan marks (the dither
    // sent before it, whether it is rejected).
    virtual void annotate(FitsHeader &header, const FrameStatistics &statistics, bool endedEarly) = 0;
    // Once the frame's files are written.
    virtual void saved(const SavedFrame &frame, const FitsHeader &header, const FrameStatistics &statistics) = 0;
    // The frame's place in the plan, for its JSON line.
    virtual std::optional<PlanPlace> place() const = 0;
};

}  // namespace host
