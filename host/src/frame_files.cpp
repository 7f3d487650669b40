#include "frame_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "frame_sink.h"
#include "png_preview.h"
#include "results.h"
#include "write_failure.h"

namespace host {

namespace {

std::string CannotWrite(const std::filesystem::path &path, const WriteFailure &failure) {
    return "cannot write " + std::filesystem::absolute(path).string() + ": " + failure.what();
}

}  // namespace

namespace {

// The number after the highest in the folder is nearly always free; a
// pattern the folder cannot be searched by (two {seq}) walks past the taken
// numbers, but never without end.
constexpr int kClaimAttempts = 10000;

// Whether a published file has the name already; a failure other than "no
// such file" is the folder's and throws.
bool Published(const std::string &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT) return false;
    throw WriteFailure(std::strerror(errno));
}

// Claims the first free name from the namer for a file of this extension
// (and, for the FITS file, makes sure the preview's name is free too).
// Throws HostError naming the file.
std::string ClaimName(FrameNamer &namer, const NameFields &fields, std::optional<PendingFile> &fits) {
    std::string base;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        try {
            base = namer.next(fields).string();
        } catch (const WriteFailure &failure) {
            throw HostError(CannotWrite(namer.directory(), failure));
        }
        fits.emplace(base + ".fits");
        try {
            if (Published(base + ".fits") || Published(base + ".png")) continue;
            if (fits->claim()) return base;
        } catch (const WriteFailure &failure) {
            throw HostError(CannotWrite(fits->final(), failure));
        }
    }
    throw HostError(CannotWrite(base + ".fits", WriteFailure("every name tried was taken")));
}

}  // namespace

SavedFrame SaveFrame(FrameNamer &namer, FitsWriter &writer, const FrameView &frame, const FitsHeader &header,
                     const NameFields &fields, bool png) {
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        std::optional<PendingFile> fits;
        const std::string base = ClaimName(namer, fields, fits);
        try {
            writer.write(fits->fd(), frame, header);
            // Someone else published this name meanwhile: the next one.
            if (!fits->publish()) continue;
        } catch (const WriteFailure &failure) {
            throw HostError(CannotWrite(fits->final(), failure));
        }
        // The frame has its name as soon as it is complete; the preview
        // follows.
        SavedFrame saved{std::filesystem::absolute(fits->final()), std::nullopt, std::nullopt, frame.width,
                         frame.height};
        if (png) {
            PendingFile preview(base + ".png");
            try {
                if (!preview.claim() || (WritePngPreview(preview.fd(), frame), !preview.publish()))
                    saved.previewFailure = "not overwriting " + preview.final().string();
                else
                    saved.png = std::filesystem::absolute(preview.final());
            } catch (const WriteFailure &failure) {
                saved.previewFailure = CannotWrite(preview.final(), failure);
            }
        }
        return saved;
    }
    throw HostError(CannotWrite(namer.directory(), WriteFailure("every name tried was taken")));
}

namespace {

// JSON strings are UTF-8; a path need not be. Such a path is given with
// its odd bytes replaced (U+FFFD) for reading, and exactly as hex bytes
// in "<key>_hex" for a script to use.
void PutPath(nlohmann::ordered_json &object, const std::string &key, const std::string &path) {
    object[key] = path;
    try {
        (void)object[key].dump();
    } catch (const nlohmann::json::exception &) {
        object[key] = nlohmann::ordered_json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        object[key] = nlohmann::ordered_json::parse(object[key].get<std::string>());
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (const unsigned char c : path) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        object[key + "_hex"] = hex;
    }
}

}  // namespace

void ReportFrame(const SavedFrame &saved, const FitsHeader &header, const NameFields &fields, bool json,
                 const FrameStatistics &statistics, const PlanPlace *place) {
    if (!json) {
        std::printf("%s\n", saved.fits.c_str());
        if (saved.png) std::printf("%s\n", saved.png->c_str());
    } else {
        nlohmann::ordered_json frame;
        PutPath(frame, "path", saved.fits.string());
        if (saved.png) PutPath(frame, "png", saved.png->string());
        frame["type"] = fields.type;
        frame["time"] = header.exposureSeconds;
        frame["ended_early"] = header.endedEarly;
        frame["binning"] = header.binX;
        frame["size"] = {saved.width, saved.height};
        frame["temperature"] = header.ccdTemperature ? nlohmann::ordered_json(*header.ccdTemperature) : nullptr;
        frame["start"] = IsoUtc(header.start) + "Z";
        frame["end"] = IsoUtc(ExposureEnd(header)) + "Z";
        frame["median"] = statistics.median;
        frame["mean"] = statistics.mean;
        frame["deviation"] = statistics.deviation;
        frame["saturated"] = statistics.saturated;
        frame["rejected"] = header.rejected.empty() ? nlohmann::ordered_json(false) : nlohmann::ordered_json(header.rejected);
        if (header.dither) frame["dither"] = {header.dither->first, header.dither->second};
        if (place) {
            frame["step"] = place->step;
            frame["steps"] = place->steps;
            frame["frame"] = place->frame;
            frame["frames"] = place->stepFrames;
            frame["plan_seconds_left"] = place->secondsLeft;
            frame["plan_ends"] = place->ends;
        }
        // Never throws: every string in it is valid UTF-8 now, or replaced.
        std::printf("%s\n", frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    std::fflush(stdout);
}

}  // namespace host
