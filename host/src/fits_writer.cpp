#include "fits_writer.h"

#include <fitsio.h>
// cfitsio's byte-level routines; their header has no C++ linkage block.
extern "C" {
#include <fitsio2.h>
}
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "file_writers.h"
#include "write_failure.h"

namespace host {

namespace {

int kTrue = 1;

std::string FitsErrorText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return text;
}

// Owns an open cfitsio file; closes it, or deletes it when the writing
// failed, on every path.
class FitsFile {
public:
    FitsFile() = default;
    ~FitsFile() {
        int status = 0;
        if (!file_) return;
        if (complete_)
            fits_close_file(file_, &status);
        else
            fits_delete_file(file_, &status);
    }
    FitsFile(const FitsFile &) = delete;
    FitsFile &operator=(const FitsFile &) = delete;

    fitsfile **put() { return &file_; }
    fitsfile *get() const { return file_; }
    // Closes for good; a failure to flush is a failure to write.
    void close(int &status) {
        fits_close_file(std::exchange(file_, nullptr), &status);
    }
    void markComplete() { complete_ = true; }

private:
    fitsfile *file_ = nullptr;
    bool complete_ = false;
};

void WriteText(fitsfile *file, const char *key, const std::string &value, const char *comment, int &status) {
    fits_write_key(file, TSTRING, key, const_cast<char *>(value.c_str()), comment, &status);
}

void WriteInt(fitsfile *file, const char *key, int value, const char *comment, int &status) {
    fits_write_key(file, TINT, key, &value, comment, &status);
}

void WriteReal(fitsfile *file, const char *key, double value, const char *comment, int &status) {
    fits_write_key(file, TDOUBLE, key, &value, comment, &status);
}

// FITS keeps each pixel as a big-endian 16-bit value less BZERO (32768),
// which for 16-bit values is a flip of the top bit. cfitsio's own pixel
// conversion works in 28800-byte pieces and writes them one by one, which
// makes a large frame several times slower to save than its bytes are to
// write; so the pixels are converted here, 2 MB at a time (leaving the row
// padding out), and each chunk goes to cfitsio's byte-level write, which
// hands large pieces straight to the file.
constexpr size_t kChunkPixels = size_t{1} << 20;   // 2 MB

static_assert(std::endian::native == std::endian::little, "the conversion swaps bytes");

void ToFitsOrder(const uint16_t *in, uint16_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint16_t stored = in[i] ^ 0x8000u;
        out[i] = static_cast<uint16_t>((stored >> 8) | (stored << 8));
    }
}

void WritePixels(fitsfile *file, const FrameView &frame, std::vector<uint16_t> &chunk, int &status) {
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    fits_get_hduaddrll(file, &headStart, &dataStart, &dataEnd, &status);
    ffmbyt(file, dataStart, IGNORE_EOF, &status);
    if (status != 0) return;

    const size_t total = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    chunk.resize(std::min(kChunkPixels, total));
    size_t used = 0;
    for (int y = 0; y < frame.height && status == 0; ++y) {
        const uint16_t *row = frame.row(y);
        size_t x = 0;
        while (x < static_cast<size_t>(frame.width) && status == 0) {
            const size_t count = std::min(static_cast<size_t>(frame.width) - x, chunk.size() - used);
            ToFitsOrder(row + x, chunk.data() + used, count);
            used += count;
            x += count;
            if (used == chunk.size() || (y == frame.height - 1 && x == static_cast<size_t>(frame.width))) {
                ffpbyt(file, static_cast<LONGLONG>(used * sizeof(uint16_t)), chunk.data(), &status);
                used = 0;
            }
        }
    }
}

}  // namespace

FitsOutcome WriteFitsFile(std::vector<uint16_t> &chunk, const std::string &path, const FrameView &frame,
                          const FitsHeader &header) {
    FitsFile file;
    int status = 0;
    // cfitsio reports a failed write only by its status; the system's
    // reason is errno as the failing call left it, kept at the first failure.
    int reason = 0;
    auto noteReason = [&] {
        if (status != 0 && reason == 0) reason = errno;
    };
    errno = 0;
    // The disk-file variant takes the name as it is: no cfitsio filename
    // syntax, and no overwriting of an existing file.
    fits_create_diskfile(file.put(), path.c_str(), &status);
    if (status != 0) {
        noteReason();
        if (access(path.c_str(), F_OK) == 0) return FitsOutcome::AlreadyExists;
        throw WriteFailure(reason ? std::strerror(reason) : FitsErrorText(status));
    }

    fitsfile *out = file.get();
    long axes[2] = {frame.width, frame.height};
    fits_create_img(out, USHORT_IMG, 2, axes, &status);
    WriteReal(out, "EXPTIME", header.exposureSeconds, "[s] exposure time", status);
    WriteText(out, "DATE-OBS", IsoUtc(header.start), "UTC start of the exposure", status);
    WriteText(out, "IMAGETYP", header.imageType, "type of image", status);
    if (header.endedEarly)
        fits_write_key(out, TLOGICAL, "ENDEARLY", &kTrue, "exposure ended before its time: not for stacking", &status);
    WriteInt(out, "XBINNING", header.binX, "binning factor along X", status);
    WriteInt(out, "YBINNING", header.binY, "binning factor along Y", status);
    WriteInt(out, "XORGSUBF", header.originX, "sub-frame origin X, binned pixels", status);
    WriteInt(out, "YORGSUBF", header.originY, "sub-frame origin Y, binned pixels", status);
    WriteText(out, "ROWORDER", "TOP-DOWN", "first row is the top of the image", status);
    if (header.pixelSize) {
        WriteReal(out, "XPIXSZ", header.pixelSize->x * header.binX, "[um] pixel width, binned", status);
        WriteReal(out, "YPIXSZ", header.pixelSize->y * header.binY, "[um] pixel height, binned", status);
    }
    if (header.ccdTemperature) WriteReal(out, "CCD-TEMP", *header.ccdTemperature, "[C] CCD temperature", status);
    if (header.setPoint) WriteReal(out, "SET-TEMP", *header.setPoint, "[C] cooler set-point", status);
    if (!header.instrument.empty()) WriteText(out, "INSTRUME", header.instrument, "camera", status);
    if (!header.telescope.empty()) WriteText(out, "TELESCOP", header.telescope, "telescope", status);
    if (header.focalLength) WriteReal(out, "FOCALLEN", *header.focalLength, "[mm] focal length", status);
    if (!header.filter.empty()) WriteText(out, "FILTER", header.filter, "filter", status);
    if (!header.object.empty()) WriteText(out, "OBJECT", header.object, "object observed", status);
    if (!header.observer.empty()) WriteText(out, "OBSERVER", header.observer, "observer", status);
    if (header.siteLatitude) WriteReal(out, "SITELAT", *header.siteLatitude, "[deg] site latitude, north +", status);
    if (header.siteLongitude)
        WriteReal(out, "SITELONG", *header.siteLongitude, "[deg] site longitude, east +", status);
    fits_write_date(out, &status);
    if (!header.comment.empty()) fits_write_comment(out, header.comment.c_str(), &status);
    noteReason();
    WritePixels(out, frame, chunk, status);
    noteReason();
    if (status == 0) {
        file.markComplete();
        file.close(status);
        noteReason();
        if (status != 0) unlink(path.c_str());
    }
    if (status != 0) throw WriteFailure(reason ? std::strerror(reason) : FitsErrorText(status));
    return FitsOutcome::Written;
}

}  // namespace host
