#include "exposure_cycle.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "abort_watch.h"
#include "interrupt.h"
#include "results.h"

namespace host {

namespace {

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

std::string Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g s", value);
    return text;
}

// The plug-in reports a camera whose cooler cannot be set as off, at 0
// degrees, set-point 0: that is no temperature at all.
void ReadTemperatures(PluginCamera &camera, CapturedFrame &frame) {
    double temperature = 0, power = 0, setPoint = 0;
    int coolerOn = 0;
    const int result = camera.CCQueryTemperature(temperature, power, nullptr, 0, coolerOn, setPoint);
    if (result != 0) {
        PrintMessage("warning: no temperature for the header: CCQueryTemperature " + DescribeResult(result));
        return;
    }
    if (!coolerOn && temperature == 0 && setPoint == 0) return;
    frame.ccdTemperature = temperature;
    // With the cooler off the set-point is only what was last asked for:
    // the chip was not held there.
    if (coolerOn) frame.setPoint = setPoint;
}

// How long to wait before looking again. Until `due` (the exposure's
// expected end, or the early end asked for) nothing can be ready: the host
// wakes every poll interval only to refresh the progress (a signal wakes it
// at once; the camera is asked only every kLinkCheckInterval, to notice a
// lost link), and wakes at `due` itself. From then on the image
// may come at any moment: the host looks often at first and less often the
// longer the read-out takes, so that it is late by at most a twentieth of
// the wait (a chip read out in 0.1 s is seen within 5 ms).
Steady::duration PollDelay(Steady::time_point now, Steady::time_point due) {
    if (now < due) return std::min<Steady::duration>(kPollInterval, due - now);
    return std::clamp<Steady::duration>((now - due) / 20, kQuickPollInterval, kPollInterval);
}

}  // namespace

void FrameBuffer::resize(int width, int height) {
    width_ = width;
    height_ = height;
    const size_t bytes = static_cast<size_t>(PaddedWidth(width)) * static_cast<size_t>(height) * sizeof(uint16_t);
    // Kept when it is big enough: a run's frames reuse the touched memory.
    if (bytes > memory_.size() || bytes == 0) memory_ = FrameMemory(bytes);
}

const char *ImageTypeName(enumPictureType2 type) {
    switch (type) {
    case PICTURE_BIAS: return "Bias Frame";
    case PICTURE_DARK:
    case PICTURE_AUTO_DARK: return "Dark Frame";
    case PICTURE_FLAT_FIELD: return "Flat Field";
    case PICTURE_LIGHT:
    default: return "Light Frame";
    }
}

std::optional<CapturedFrame> CaptureFrame(PluginCamera &camera, const FrameRequest &request, FrameBuffer &buffer,
                                          Progress &progress) {
    const auto slot = static_cast<enumWhichCCD2>(request.slot);
    CapturedFrame frame;
    frame.exposureSeconds = request.seconds;
    CheckResult(camera.CCStartExposure(ZZCAM2_ASCOM, slot, request.seconds, request.type, 0, 0), "CCStartExposure");
    // The driver starts the exposure at the very end of the call, which may
    // have waited for the user to cover the camera: the clock starts here.
    frame.start = std::chrono::system_clock::now();
    const Steady::time_point started = Steady::now();
    if (request.started) {
        try {
            request.started();
        } catch (...) {
            // The series stops: nobody will read this exposure.
            camera.CCEndExposure(ZZCAM2_ASCOM, slot, 1, 0);
            throw;
        }
    }
    if (request.dialogs && request.dialogs->takeUnconfirmedCover()) {
        // Whatever the camera delivers now would be a light frame labelled
        // a dark: end it, and save nothing.
        camera.CCEndExposure(ZZCAM2_ASCOM, slot, 1, 0);
        throw UsageError("the camera has no shutter: cover it, and pass --yes to say that it is covered");
    }

    bool ending = false;        // CCEndExposure was accepted
    bool cannotEnd = false;     // the camera can neither stop nor abort
    Steady::time_point endedAt{};
    const auto after = [&](double seconds) {
        return started + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    };
    const Steady::time_point expectedEnd = after(request.seconds);
    const Steady::time_point endDue =
        request.endAfter ? std::min(expectedEnd, after(*request.endAfter)) : expectedEnd;
    // Shown at most every poll interval however often the host polls.
    std::string shownState;
    Steady::time_point shownAt{};
    // When the camera is asked next, before the image can be ready.
    Steady::time_point nextAsk = started;
    Steady::time_point due = endDue;
    for (;;) {
        const Steady::time_point asked = Steady::now();
        if (asked >= nextAsk || asked >= due) {
            int complete = 0;
            unsigned int untouched = 0;
            CheckResult(camera.CCIsExposureComplete(ZZCAM2_ASCOM, slot, &complete, &untouched),
                        "CCIsExposureComplete");
            if (complete) break;
            nextAsk = asked + kLinkCheckInterval;
        }

        const double elapsed = SecondsSince(started);
        // Once its time is over the exposure is complete, whatever the
        // read-out still takes: a signal then ends nothing early, and the
        // frame is saved as the whole exposure it is (the camera started
        // before the clock above did, so it is over for the camera too).
        const bool exposing = elapsed < request.seconds;
        const bool endWanted =
            exposing && (InterruptCount() > 0 || (request.endAfter && elapsed >= *request.endAfter));
        if (endWanted && !ending && !cannotEnd) {
            AbortWatch watch;
            const int result = camera.CCEndExposure(ZZCAM2_ASCOM, slot, 1, 0);
            if (result == 0 && watch.aborted()) {
                // The camera has left the exposure: no image will come.
                PrintMessage("exposure aborted after " + Seconds(elapsed));
                progress.finish("aborted");
                return std::nullopt;
            }
            if (result == CAM_ERR_NOT_AVAILABLE) {
                cannotEnd = true;
                PrintMessage("the camera can neither stop nor abort an exposure: waiting for it to end");
            } else {
                CheckResult(result, "CCEndExposure");
                ending = true;
                endedAt = Steady::now();
                frame.endedEarly = true;
                frame.exposureSeconds = std::min(elapsed, request.seconds);
                PrintMessage("exposure ended after " + Seconds(elapsed) + "; waiting for what the camera delivers");
            }
        }
        // A second Ctrl-C stops waiting altogether.
        if (InterruptCount() > 1) return std::nullopt;
        if (ending && Steady::now() - endedAt > kEndedExposureGrace) return std::nullopt;
        if (!ending && elapsed > request.seconds + std::chrono::duration<double>(kReadoutAllowance).count())
            throw HostError("the camera did not deliver the image within " +
                            Seconds(request.seconds + kReadoutAllowance.count()));

        const double fraction = request.seconds > 0 ? elapsed / request.seconds : 1.0;
        const char *state = ending ? "ending" : fraction < 1.0 ? "exposing" : "reading out";
        const Steady::time_point now = Steady::now();
        if (state != shownState || now - shownAt >= kPollInterval) {
            if (fraction < 1.0 && !ending)
                progress.update(fraction, state, request.seconds - elapsed);
            else
                progress.update(1.0, state);
            shownState = state;
            shownAt = now;
        }
        due = ending ? endedAt : endWanted || cannotEnd ? expectedEnd : endDue;
        if (now < due)
            WaitForInterrupt(PollDelay(now, due));
        else
            std::this_thread::sleep_for(PollDelay(now, due));
    }

    progress.update(1.0, "downloading");
    CheckResult(camera.CCReadoutImage(ZZCAM2_ASCOM, slot, buffer.width(), buffer.height(), 0, buffer.bytes()),
                "CCReadoutImage");
    ReadTemperatures(camera, frame);
    progress.finish("done");
    return frame;
}

}  // namespace host
