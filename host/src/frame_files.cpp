#include "frame_files.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "png_preview.h"
#include "results.h"
#include "write_failure.h"

namespace host {

namespace {

std::string CannotWrite(const std::filesystem::path &path, const WriteFailure &failure) {
    return "cannot write " + std::filesystem::absolute(path).string() + ": " + failure.what();
}

}  // namespace

SavedFrame SaveFrame(FrameNamer &namer, FitsWriter &writer, const FrameView &frame, const FitsHeader &header,
                     const NameFields &fields, bool png) {
    for (;;) {
        const std::string base = namer.next(fields).string();
        PendingFile fits(base + ".fits");
        std::optional<PendingFile> preview;
        std::optional<std::string> previewFailure;
        try {
            // Someone else took the name meanwhile: try the next one.
            if (writer.write(fits.temporary(), frame, header) == FitsOutcome::AlreadyExists) continue;
        } catch (const WriteFailure &failure) {
            throw HostError(CannotWrite(fits.final(), failure));
        }
        if (png) {
            preview.emplace(base + ".png");
            try {
                if (WritePngPreview(preview->temporary(), frame) == PngOutcome::AlreadyExists) continue;
            } catch (const WriteFailure &failure) {
                previewFailure = CannotWrite(preview->final(), failure);
            }
        }
        try {
            if (!fits.publish()) continue;
        } catch (const WriteFailure &failure) {
            throw HostError(CannotWrite(fits.final(), failure));
        }
        SavedFrame saved{std::filesystem::absolute(fits.final()), std::nullopt, previewFailure, frame.width,
                         frame.height};
        if (preview && !previewFailure) {
            try {
                if (preview->publish())
                    saved.png = std::filesystem::absolute(preview->final());
                else
                    saved.previewFailure = "not overwriting " + preview->final().string();
            } catch (const WriteFailure &failure) {
                saved.previewFailure = CannotWrite(preview->final(), failure);
            }
        }
        return saved;
    }
}

void ReportFrame(const SavedFrame &saved, const FitsHeader &header, const NameFields &fields, bool json) {
    if (!json) {
        std::printf("%s\n", saved.fits.c_str());
        if (saved.png) std::printf("%s\n", saved.png->c_str());
    } else {
        nlohmann::ordered_json frame;
        frame["path"] = saved.fits.string();
        if (saved.png) frame["png"] = saved.png->string();
        frame["type"] = fields.type;
        frame["time"] = header.exposureSeconds;
        frame["ended_early"] = header.endedEarly;
        frame["binning"] = header.binX;
        frame["size"] = {saved.width, saved.height};
        frame["temperature"] = header.ccdTemperature ? nlohmann::ordered_json(*header.ccdTemperature) : nullptr;
        frame["start"] = IsoUtc(header.start) + "Z";
        std::printf("%s\n", frame.dump().c_str());
    }
    std::fflush(stdout);
}

}  // namespace host
