// One frame through the plug-in, as the host takes it: start, poll until
// complete (ending early on Ctrl-C or when asked to), read out into the
// host's padded buffer, and read the temperatures for the header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "dialogs.h"
#include "fits_writer.h"
#include "frame_memory.h"
#include "plugin_camera.h"
#include "vantry/cam_api.h"

namespace host {

// The host's readout buffer: height x PaddedWidth(width) pixels, kept
// across the frames of a run. Sized (and its memory backed) as soon as the
// frame's size is known, before the exposure starts, so that the first
// read-out costs no more than the later ones.
class FrameBuffer {
public:
    void resize(int width, int height);
    unsigned char *bytes() { return static_cast<unsigned char *>(memory_.data()); }
    FrameView view() const {
        return {static_cast<const uint16_t *>(memory_.data()), width_, height_, PaddedWidth(width_)};
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    FrameMemory memory_;
    int width_ = 0;
    int height_ = 0;
};

struct FrameRequest {
    int slot = CCD_IMAGER;
    double seconds = 0;
    enumPictureType2 type = PICTURE_LIGHT;
    // End the exposure early this many seconds after its start.
    std::optional<double> endAfter;
    // Asked whether a dark frame's "cover the camera" box went unconfirmed.
    DialogHandler *dialogs = nullptr;
    // Called once the exposure has started, before anything else and
    // before the buffer is read into: a series finishes writing the frame
    // before there (the buffer is that write's until it returns). When it
    // throws, the exposure is ended and the exception passes on.
    std::function<void()> started = nullptr;
};

struct CapturedFrame {
    std::chrono::system_clock::time_point start;
    double exposureSeconds = 0;
    bool endedEarly = false;
    std::optional<double> ccdTemperature;
    std::optional<double> setPoint;
};

// How often the host asks whether the exposure is complete: at most this
// long apart, and this often at the quickest once the image may be ready.
// Before then nothing can be ready: the host asks only every
// kLinkCheckInterval, to notice a lost camera (a signal wakes its wait at
// once), and refreshes the progress every kPollInterval without asking.
inline constexpr std::chrono::milliseconds kPollInterval{50};
inline constexpr std::chrono::seconds kLinkCheckInterval{1};
inline constexpr std::chrono::milliseconds kQuickPollInterval{5};
// After an exposure was stopped early, how long the camera may take to
// deliver what it has before the host stops waiting. An aborted exposure
// delivers nothing, and the host does not wait for it.
inline constexpr std::chrono::seconds kEndedExposureGrace{5};
// How long past the exposure time the camera may take to read out.
inline constexpr std::chrono::seconds kReadoutAllowance{120};

// Takes one frame into buffer (already sized for the sub-frame). Returns
// nothing when the exposure was ended and the camera delivered no image.
// Throws HostError when the plug-in reports a failure, and UsageError
// (having ended the exposure) for a dark frame on a camera without a
// shutter that nobody confirmed to be covered.
std::optional<CapturedFrame> CaptureFrame(PluginCamera &camera, const FrameRequest &request, FrameBuffer &buffer,
                                          Progress &progress);

// FITS IMAGETYP for a picture type.
const char *ImageTypeName(enumPictureType2 type);

}  // namespace host
