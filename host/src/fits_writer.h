// FITS files of 16-bit frames, written with cfitsio from the host's image
// layout (rows padded to a multiple of 4 pixels; the padding is left out).
// Pixels are unsigned: BITPIX 16 with BZERO 32768. Row 0 of the frame, the
// top row the camera reads first, is the first row of the FITS image, and
// ROWORDER = 'TOP-DOWN' says so to viewers that would otherwise show the
// image upside down.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

// A frame in memory: width x height pixels, rows `stride` pixels apart.
struct FrameView {
    const uint16_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    const uint16_t *row(int y) const { return pixels + static_cast<size_t>(y) * static_cast<size_t>(stride); }
};

// The host's row length for a frame width: rounded up to a multiple of 4.
inline int PaddedWidth(int width) { return (width + 3) / 4 * 4; }

struct PixelSize {
    double x = 0, y = 0;   // micrometres, unbinned
};

struct FitsHeader {
    double exposureSeconds = 0;
    std::chrono::system_clock::time_point start;   // DATE-OBS
    std::string imageType;                          // IMAGETYP
    bool endedEarly = false;                        // ENDEARLY
    int binX = 1, binY = 1;
    int originX = 0, originY = 0;                   // sub-frame origin, binned pixels
    std::optional<double> ccdTemperature;           // CCD-TEMP
    std::optional<double> setPoint;                 // SET-TEMP
    std::string instrument;                         // INSTRUME
    // What the user tells the host (empty: not written).
    std::string object;                             // OBJECT
    std::string filter;                             // FILTER
    std::string telescope;                          // TELESCOP
    std::string observer;                           // OBSERVER
    std::optional<double> focalLength;              // FOCALLEN, mm
    std::optional<PixelSize> pixelSize;             // XPIXSZ, YPIXSZ (times the binning)
    std::optional<double> siteLatitude;             // SITELAT, degrees north
    std::optional<double> siteLongitude;            // SITELONG, degrees east
    std::string comment;
    // Set by a plan: the guide pulse sent before the frame (DITHERX, DITHERY,
    // milliseconds east and north, negative west and south), and why the
    // frame is marked rejected (REJECTED; empty: it is not).
    std::optional<std::pair<int, int>> dither;
    std::string rejected;
};

// The Modified Julian Date of a moment (MJD-OBS, MJD-END).
double ModifiedJulianDate(std::chrono::system_clock::time_point time);
// The end of the exposure: its start and the time exposed (DATE-END).
std::chrono::system_clock::time_point ExposureEnd(const FitsHeader &header);

// "2024-05-01T21:07:33.042", UTC.
std::string IsoUtc(std::chrono::system_clock::time_point time);

enum class FitsOutcome { Written, AlreadyExists };

// Keeps its conversion buffer from one frame to the next. Text values too
// long for one header card (OBJECT, FILTER, ...) are written whole with the
// long-string convention (CONTINUE cards, announced by LONGSTRN).
class FitsWriter {
public:
    // Writes the frame as a FITS file to fd, an empty file open for
    // writing (the caller created it and closes it). Throws WriteFailure
    // with the system's reason.
    void write(int fd, const FrameView &frame, const FitsHeader &header);
    // Creates a new file at path and writes the frame into it. A file that
    // already exists is left alone (AlreadyExists). Other failures throw
    // WriteFailure, and the partly written file is removed.
    FitsOutcome write(const std::string &path, const FrameView &frame, const FitsHeader &header);

private:
    std::vector<uint16_t> chunk_;
};

}  // namespace host
