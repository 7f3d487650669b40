// A quick-look PNG of a frame: 8-bit grey, stretched automatically so that
// the sky background shows dark grey and the stars stand out.
#pragma once

#include <cstdint>
#include <string>

#include "fits_writer.h"

namespace host {

struct Stretch {
    uint16_t black = 0;   // maps to 0
    uint16_t white = 1;   // maps to 255
    double gamma = 1.0;   // applied between the two
};

// Black a little below the median (by the median absolute deviation),
// white at the 99.5th percentile, and a gamma that shows the median (the
// sky background) dark grey.
Stretch AutoStretch(const FrameView &frame);

enum class PngOutcome { Written, AlreadyExists };

// Creates a new file at path (an existing one is left alone). Throws
// WriteFailure with the system's reason on other failures, removing a
// partly written file.
PngOutcome WritePngPreview(const std::string &path, const FrameView &frame);
// Writes the preview to fd, an empty file open for writing (the caller
// created it and closes it). Throws WriteFailure.
void WritePngPreview(int fd, const FrameView &frame);

}  // namespace host
