/*
 * Saves each frame on a background thread and reports it afterwards, with at most one save
 * pending. start() keeps the frame's data in pending_ and the thread writes its result there;
 * finish() or the destructor waits, reports, and clears it.
 */
#include "frame_saving.h"

#include "console.h"
#include "results.h"

namespace host {

FrameSaving::~FrameSaving() {
    if (!pending_) return;
    try {
        background_.wait();
        report(*pending_);
        if (pending_->saved.previewFailure) PrintMessage(*pending_->saved.previewFailure);
    } catch (const std::exception &failure) {
        PrintMessage(failure.what());
    }
}

void FrameSaving::start(const FrameView &frame, const FitsHeader &header, const NameFields &fields,
                        const FrameStatistics &statistics) {
    // The thread holds a reference into pending_, so pending_ must stay until the wait.
    Pending &pending =
        pending_.emplace(Pending{frame, header, fields, statistics, sink_ ? sink_->place() : std::nullopt, {}});
    try {
        background_.start([this, &pending] {
            pending.saved = SaveFrame(namer_, writer_, pending.frame, pending.header, pending.fields, png_);
        });
    } catch (...) {
        // With no thread started, nothing is pending and the next start() may run.
        pending_.reset();
        throw;
    }
}

void FrameSaving::finish() {
    if (!pending_) return;
    try {
        background_.wait();
    } catch (...) {
        // Dropped so that the destructor neither waits nor reports this frame again.
        pending_.reset();
        throw;
    }
    // Cleared before reporting, so a throw below leaves nothing for the destructor.
    const Pending done = std::move(*pending_);
    pending_.reset();
    report(done);
    if (done.saved.previewFailure) throw HostError(*done.saved.previewFailure);
}

void FrameSaving::report(const Pending &pending) const {
    try {
        ReportFrame(pending.saved, pending.header, pending.fields, json_, pending.statistics,
                    pending.place ? &*pending.place : nullptr);
    } catch (const std::exception &failure) {
        // The frame is saved; a report that fails must not end the series.
        PrintMessage(std::string("cannot report ") + pending.saved.fits.string() + ": " + failure.what());
    }
    if (sink_ && !pending.fields.endedEarly) sink_->saved(pending.saved, pending.header, pending.statistics);
}

void CheckRoomForNextFrame(const OutputFolder &folder, uintmax_t frameBytes, FrameSaving &saving) {
    if (saving.busy()) {
        try {
            // For example, a 60 MB frame while busy needs 120 MB; failing that, the write is
            // finished and 60 MB checked.
            folder.checkRoomFor(2 * frameBytes);
            return;
        } catch (const HostError &) {
            saving.finish();
        }
    }
    folder.checkRoomFor(frameBytes);
}

}  // namespace host
