#include "png_preview.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "file_writers.h"
#include "write_failure.h"

namespace host {

namespace {

constexpr double kShadowMads = 2.8;
// The sky background shows dark grey: the gamma is chosen to put the median
// there, whatever the noise and the exposure.
constexpr double kBackgroundLevel = 0.2;
constexpr double kWhitePercentile = 0.995;

// The first value at which the running count reaches `wanted`.
uint16_t Quantile(const std::vector<uint64_t> &histogram, uint64_t wanted) {
    uint64_t seen = 0;
    for (size_t v = 0; v < histogram.size(); ++v) {
        seen += histogram[v];
        if (seen >= wanted) return static_cast<uint16_t>(v);
    }
    return 65535;
}

std::vector<uint8_t> StretchTable(Stretch stretch) {
    std::vector<uint8_t> table(65536);
    const double range = static_cast<double>(stretch.white) - stretch.black;
    for (size_t v = 0; v < table.size(); ++v) {
        double t = (static_cast<double>(v) - stretch.black) / range;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        table[v] = static_cast<uint8_t>(std::lround(255.0 * std::pow(t, stretch.gamma)));
    }
    return table;
}

// Where the encoder writes, and why it stopped: the system's reason is
// taken from errno the moment a write fails, before libpng or anything
// else gets a chance to change it.
struct PngSink {
    int fd = -1;
    int error = 0;               // errno of the failed write
    char message[200] = {};      // libpng's own complaint otherwise
};

void OnPngError(png_structp png, png_const_charp message) {
    auto *sink = static_cast<PngSink *>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, size_t length) {
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t written = ::write(sink->fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            sink->error = written < 0 ? errno : ENOSPC;
            png_error(png, "write failed");
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void OnPngFlush(png_structp) {}

// libpng reports errors by longjmp: nothing with a destructor may live in
// this frame. Returns false with the sink's error or message filled in.
bool EncodeGrey(PngSink *sink, const uint8_t *grey, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning);
    if (!png) {
        sink->error = ENOMEM;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        sink->error = ENOMEM;
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, OnPngWrite, OnPngFlush);
    // A preview is written once per frame: speed matters more than size.
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, grey + static_cast<size_t>(y) * static_cast<size_t>(width));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Stretch AutoStretch(const FrameView &frame) {
    std::vector<uint64_t> histogram(65536, 0);
    for (int y = 0; y < frame.height; ++y) {
        const uint16_t *row = frame.row(y);
        for (int x = 0; x < frame.width; ++x) ++histogram[row[x]];
    }
    const uint64_t count = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
    if (count == 0) return {};
    const uint16_t median = Quantile(histogram, (count + 1) / 2);

    // Median absolute deviation: widen a window around the median until it
    // holds half of the pixels.
    uint64_t inside = histogram[median];
    int mad = 0;
    while (inside < (count + 1) / 2 && mad < 65535) {
        ++mad;
        if (median >= mad) inside += histogram[median - mad];
        if (median + mad <= 65535) inside += histogram[median + mad];
    }

    Stretch stretch;
    const double black = median - kShadowMads * mad;
    stretch.black = static_cast<uint16_t>(black < 0 ? 0 : black);
    uint16_t white = Quantile(histogram, static_cast<uint64_t>(std::ceil(kWhitePercentile * count)));
    // A flat frame has nothing above its background: show it mid-grey.
    if (white <= stretch.black) white = Quantile(histogram, count);
    if (white <= stretch.black) white = static_cast<uint16_t>(stretch.black < 65535 ? stretch.black + 1 : 65535);
    if (white <= stretch.black) stretch.black = static_cast<uint16_t>(white - 1);
    stretch.white = white;
    const double background = (static_cast<double>(median) - stretch.black) / (white - stretch.black);
    if (background > 0 && background < 1)
        stretch.gamma = std::clamp(std::log(kBackgroundLevel) / std::log(background), 0.2, 5.0);
    return stretch;
}

void WritePngFile(int fd, const FrameView &frame) {
    const std::vector<uint8_t> table = StretchTable(AutoStretch(frame));
    std::vector<uint8_t> grey(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        const uint16_t *row = frame.row(y);
        uint8_t *out = grey.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width);
        for (int x = 0; x < frame.width; ++x) out[x] = table[row[x]];
    }
    PngSink sink;
    sink.fd = fd;
    if (!EncodeGrey(&sink, grey.data(), frame.width, frame.height))
        throw WriteFailure(sink.error != 0 ? std::strerror(sink.error) : sink.message);
}

}  // namespace host
