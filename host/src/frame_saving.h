// The frames of a series written while the camera takes the next one.
//
// A frame read out is handed over at once and written on a thread of its
// own (FITS file, preview, the sync before the rename); the series then
// starts the next exposure, and finishes the write as soon as that has
// started, before anything else: only one frame is ever being written,
// names are claimed in the frames' order, the lines on standard output
// come in that order, and a failed write stops the series before another
// exposure starts. The frame's buffer is the write's until it is finished.
#pragma once

#include <optional>

#include "fits_writer.h"
#include "frame_files.h"
#include "frame_sink.h"
#include "frame_statistics.h"
#include "output_files.h"
#include "write_behind.h"

namespace host {

class FrameSaving {
public:
    // A plan's sink, when there is one, is told of every frame written
    // whole (not one ended early), after its report.
    FrameSaving(FrameNamer &namer, FitsWriter &writer, bool png, bool json, FrameSink *sink = nullptr)
        : namer_(namer), writer_(writer), png_(png), json_(json), sink_(sink) {}
    // Finishes a write under way, as a series ends by a failure or a
    // signal: the frame is reported, or why it could not be written is
    // said. Never throws, so that what ended the series is what the
    // command reports.
    ~FrameSaving();
    FrameSaving(const FrameSaving &) = delete;
    FrameSaving &operator=(const FrameSaving &) = delete;

    // Starts writing a frame; the one before must be finished. The pixels
    // must stay as they are until finish() returns. The plan's place is
    // taken now, as the frame is handed over: the report comes later.
    void start(const FrameView &frame, const FitsHeader &header, const NameFields &fields,
               const FrameStatistics &statistics);
    bool busy() const { return pending_.has_value(); }
    // Waits for the frame being written and reports it. Throws HostError
    // naming the file that could not be written (or the preview, once the
    // frame is reported). Nothing being written returns at once.
    void finish();

private:
    struct Pending {
        FrameView frame;
        FitsHeader header;
        NameFields fields;
        FrameStatistics statistics;
        std::optional<PlanPlace> place;
        SavedFrame saved;   // filled in by the write
    };
    void report(const Pending &pending) const;

    FrameNamer &namer_;
    FitsWriter &writer_;
    const bool png_;
    const bool json_;
    FrameSink *const sink_;
    std::optional<Pending> pending_;   // the write's own until it ends
    WriteBehind background_;           // last: its thread ends before the rest goes
};

// Throws HostError unless the folder has room for the next frame. The
// frame being written still needs (part of) its own: when both might not
// fit, that write is finished first and the next frame counted alone.
void CheckRoomForNextFrame(const OutputFolder &folder, uintmax_t frameBytes, FrameSaving &saving);

}  // namespace host
