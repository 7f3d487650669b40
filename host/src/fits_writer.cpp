#include "fits_writer.h"

#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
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

// The header is made by cfitsio in memory and taken as text; the file
// itself is written here, to a descriptor the caller opened (it claims the
// name: see output_files.h). cfitsio would fill the memory file's data
// unit when it closes it; once the header is taken, growing the memory is
// refused, which ends that fill at once.
thread_local bool headerTaken = false;

void *GrowHeader(void *memory, size_t size) {
    if (headerTaken && size > 2880 * 64) return nullptr;
    return std::realloc(memory, size);
}

// Owns the memory file and its buffer.
class HeaderFile {
public:
    HeaderFile() = default;
    ~HeaderFile() {
        int status = 0;
        headerTaken = true;
        if (file_) fits_close_file(file_, &status);
        headerTaken = false;
        // The refused fill is no error of the frame's.
        fits_clear_errmsg();
        std::free(memory_);
    }
    HeaderFile(const HeaderFile &) = delete;
    HeaderFile &operator=(const HeaderFile &) = delete;

    void create(int &status) { fits_create_memfile(&file_, &memory_, &size_, 2880, &GrowHeader, &status); }
    fitsfile *get() const { return file_; }

private:
    fitsfile *file_ = nullptr;
    void *memory_ = nullptr;
    size_t size_ = 0;
};

// Writes all of the bytes, or throws WriteFailure with the system's reason.
void WriteAll(int fd, const void *data, size_t size) {
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, at, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw WriteFailure(std::strerror(errno));
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
}

// One card holds 68 characters of a quoted value, each quote doubled.
bool NeedsContinue(const std::string &value) {
    return value.size() + static_cast<size_t>(std::count(value.begin(), value.end(), '\'')) > 68;
}

// A text value too long for one card (68 characters, quotes doubled) goes
// on over CONTINUE cards, so that nothing is cut.
void WriteLongText(fitsfile *file, const char *key, const std::string &value, const char *comment, int &status) {
    fits_write_key_longstr(file, key, value.c_str(), comment, &status);
}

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
// which for 16-bit values is a flip of the top bit. The pixels are
// converted here, 2 MB at a time (leaving the row padding out), and each
// chunk goes to the file in one write.
constexpr size_t kChunkPixels = size_t{1} << 20;   // 2 MB
constexpr size_t kRecord = 2880;

static_assert(std::endian::native == std::endian::little, "the conversion swaps bytes");

void ToFitsOrder(const uint16_t *in, uint16_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint16_t stored = in[i] ^ 0x8000u;
        out[i] = static_cast<uint16_t>((stored >> 8) | (stored << 8));
    }
}

void WritePixels(int fd, const FrameView &frame, std::vector<uint16_t> &chunk) {
    const size_t total = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    chunk.resize(std::max<size_t>(1, std::min(kChunkPixels, total)));
    size_t used = 0;
    for (int y = 0; y < frame.height; ++y) {
        const uint16_t *row = frame.row(y);
        size_t x = 0;
        while (x < static_cast<size_t>(frame.width)) {
            const size_t count = std::min(static_cast<size_t>(frame.width) - x, chunk.size() - used);
            ToFitsOrder(row + x, chunk.data() + used, count);
            used += count;
            x += count;
            if (used == chunk.size()) {
                WriteAll(fd, chunk.data(), used * sizeof(uint16_t));
                used = 0;
            }
        }
    }
    if (used > 0) WriteAll(fd, chunk.data(), used * sizeof(uint16_t));
    // The data unit ends with zeros up to a whole record.
    const size_t tail = total * sizeof(uint16_t) % kRecord;
    if (tail != 0) {
        const std::vector<char> zeros(kRecord - tail, 0);
        WriteAll(fd, zeros.data(), zeros.size());
    }
}

std::string HeaderText(const FrameView &frame, const FitsHeader &header) {
    HeaderFile file;
    int status = 0;
    file.create(status);
    fitsfile *out = file.get();
    long axes[2] = {frame.width, frame.height};
    fits_create_img(out, USHORT_IMG, 2, axes, &status);
    WriteReal(out, "EXPTIME", header.exposureSeconds, "[s] exposure time", status);
    WriteText(out, "DATE-OBS", IsoUtc(header.start), "UTC start of the exposure", status);
    WriteText(out, "DATE-END", IsoUtc(ExposureEnd(header)), "UTC end of the exposure", status);
    WriteReal(out, "MJD-OBS", ModifiedJulianDate(header.start), "[d] MJD of the start of the exposure", status);
    WriteReal(out, "MJD-END", ModifiedJulianDate(ExposureEnd(header)), "[d] MJD of the end of the exposure", status);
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
    // The long-string convention is announced only where a value needs it.
    bool longText = false;
    for (const std::string *text : {&header.instrument, &header.telescope, &header.filter, &header.object,
                                    &header.observer, &header.rejected})
        longText = longText || NeedsContinue(*text);
    if (longText) fits_write_key_longwarn(out, &status);
    if (!header.instrument.empty()) WriteLongText(out, "INSTRUME", header.instrument, "camera", status);
    if (!header.telescope.empty()) WriteLongText(out, "TELESCOP", header.telescope, "telescope", status);
    if (header.focalLength) WriteReal(out, "FOCALLEN", *header.focalLength, "[mm] focal length", status);
    if (!header.filter.empty()) WriteLongText(out, "FILTER", header.filter, "filter", status);
    if (!header.object.empty()) WriteLongText(out, "OBJECT", header.object, "object observed", status);
    if (!header.observer.empty()) WriteLongText(out, "OBSERVER", header.observer, "observer", status);
    if (header.siteLatitude) WriteReal(out, "SITELAT", *header.siteLatitude, "[deg] site latitude, north +", status);
    if (header.siteLongitude)
        WriteReal(out, "SITELONG", *header.siteLongitude, "[deg] site longitude, east +", status);
    if (header.dither) {
        WriteInt(out, "DITHERX", header.dither->first, "[ms] guide pulse before the frame, east +", status);
        WriteInt(out, "DITHERY", header.dither->second, "[ms] guide pulse before the frame, north +", status);
    }
    if (!header.rejected.empty()) WriteLongText(out, "REJECTED", header.rejected, "marked, not deleted", status);
    fits_write_date(out, &status);
    if (!header.comment.empty()) fits_write_comment(out, header.comment.c_str(), &status);
    char *cards = nullptr;
    int count = 0;
    fits_hdr2str(out, 0, nullptr, 0, &cards, &count, &status);
    std::string text = cards ? cards : "";
    if (cards) {
        int ignored = 0;
        fits_free_memory(cards, &ignored);
    }
    if (status != 0) throw WriteFailure("cannot make the FITS header: " + FitsErrorText(status));
    // The cards end with END; the header fills whole records with spaces.
    text.resize((text.size() + kRecord - 1) / kRecord * kRecord, ' ');
    return text;
}

}  // namespace

void WriteFitsFile(std::vector<uint16_t> &chunk, int fd, const FrameView &frame, const FitsHeader &header) {
    const std::string text = HeaderText(frame, header);
    WriteAll(fd, text.data(), text.size());
    WritePixels(fd, frame, chunk);
}

}  // namespace host
