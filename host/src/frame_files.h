// A taken frame's files: written under temporary names and published under
// the first free name (see output_files.h), then reported on standard output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fits_writer.h"
#include "output_files.h"

namespace host {

struct SavedFrame {
    std::filesystem::path fits;
    std::optional<std::filesystem::path> png;
    // Why the preview is missing, when it failed: the run fails once the
    // frame itself has been reported.
    std::optional<std::string> previewFailure;
    int width = 0, height = 0;
};

// Writes the FITS file (and the PNG preview) of a frame. The FITS file is
// kept even when its preview fails. Throws HostError naming the FITS file
// when that cannot be written.
SavedFrame SaveFrame(FrameNamer &namer, FitsWriter &writer, const FrameView &frame, const FitsHeader &header,
                     const NameFields &fields, bool png);

struct FrameStatistics;
struct PlanPlace;

// Standard output has the frame's paths, one a line, or with json one
// object a frame with what a script needs to know of it: with its
// statistics, and its place in a plan when it has one.
void ReportFrame(const SavedFrame &saved, const FitsHeader &header, const NameFields &fields, bool json,
                 const FrameStatistics &statistics, const PlanPlace *place = nullptr);

}  // namespace host
