/*
 * Turns exposure clock times into the forms the FITS header uses: ISO 8601 UTC text to the
 * millisecond, and Modified Julian Date.
 */
#include <cstdio>
#include <ctime>

#include "fits_writer.h"

namespace host {

std::string IsoUtc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    // floor keeps the milliseconds positive before the epoch: -0.25 s gives second -1 and 750 ms.
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();
    const std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

// Counts days as seconds over 86400, so one day after the epoch gives 40588.0.
double ModifiedJulianDate(std::chrono::system_clock::time_point time) {
    // The Unix epoch, 1970-01-01T00:00 UTC, is MJD 40587.
    return 40587.0 + std::chrono::duration<double>(time.time_since_epoch()).count() / 86400.0;
}

// The start plus the exposure's seconds, truncated to the clock's tick.
std::chrono::system_clock::time_point ExposureEnd(const FitsHeader &header) {
    return header.start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(header.exposureSeconds));
}

}  // namespace host
