#include "frame_renderer.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "random.h"

namespace sim {
namespace {

// Below this many pixels a second thread costs more than it saves.
constexpr long long kPixelsPerExtraThread = 2'000'000;
// Star profiles are drawn out to this many sigma; beyond it less than a
// part in ten thousand of the light falls.
constexpr double kProfileReach = 4.0;

bool cancelled(const std::atomic<bool> *cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

int32_t clampAdu(double value, int32_t maxAdu) {
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(maxAdu)) return maxAdu;
    return static_cast<int32_t>(value + 0.5);
}

struct Geometry {
    const FrameRequest &request;
    int x0() const { return request.startX * request.binX; }   // unbinned
    int y0() const { return request.startY * request.binY; }
    double area() const { return static_cast<double>(request.binX) * request.binY; }
};

// Reading one pixel's charge out: bias, read noise and the charge's shot
// noise, clipped to the converter's range.
struct Readout {
    explicit Readout(const Sensor &sensor)
        : maxAdu(static_cast<float>(sensor.maxAdu())),
          bias(static_cast<float>(Sensor::kBiasAdu)),
          readVariance(static_cast<float>(sensor.readNoiseAdu() * sensor.readNoiseAdu())),
          inverseGain(static_cast<float>(1.0 / Sensor::kElectronsPerAdu)) {}

    int32_t read(float signal, Random &random) const {
        const float sigma = std::sqrt(signal * inverseGain + readVariance);
        const float value = std::clamp(bias + signal + sigma * random.gaussian(), 0.0f, maxAdu);
        return static_cast<int32_t>(value + 0.5f);
    }

    float maxAdu, bias, readVariance, inverseGain;
};

// The light panel's field instead of the sky: bias, the panel's light with
// its vignetting, dark current, read and shot noise.
void renderPanel(const Sensor &sensor, const FrameRequest &request, int32_t *out, int rowBegin, int rowEnd,
                 const std::atomic<bool> *cancel) {
    Geometry geometry{request};
    const Readout readout(sensor);
    const double exposureArea = request.duration * geometry.area();
    const double dark = Sensor::darkAduPerSecond(request.temperature) * exposureArea;
    const double panel = kPanelAduPerSecond * exposureArea;
    const size_t width = static_cast<size_t>(request.numX);
    for (int y = rowBegin; y < rowEnd; ++y) {
        if ((y & 63) == 0 && cancelled(cancel)) return;
        Random random(mixSeed(request.noiseSeed, static_cast<uint64_t>(y)));
        int32_t *row = out + static_cast<size_t>(y) * width;
        const double chipY = geometry.y0() + (y + 0.5) * request.binY;
        for (size_t x = 0; x < width; ++x) {
            const double chipX = geometry.x0() + (static_cast<double>(x) + 0.5) * request.binX;
            const double light = panel * vignetting(chipX, chipY, sensor.width(), sensor.height());
            row[x] = readout.read(static_cast<float>(dark + light), random);
        }
    }
}

// Everything that is smooth across the chip: bias, sky, dark current, with
// the read noise and the shot noise of that charge.
void renderBackground(const Sensor &sensor, const FrameRequest &request, int32_t *out, int rowBegin, int rowEnd,
                      const std::atomic<bool> *cancel) {
    Geometry geometry{request};
    const Readout readout(sensor);
    const double exposureArea = request.duration * geometry.area();
    const double dark = Sensor::darkAduPerSecond(request.temperature) * exposureArea;
    const double sky = request.light ? StarField::kSkyAduPerSecond * exposureArea : 0.0;
    // The sky is a plane across the chip, so along a row it grows by a fixed
    // step per binned pixel.
    const double skyStepX = sky * StarField::kSkyGradientX * request.binX / sensor.width();
    const double skyStepY = sky * StarField::kSkyGradientY * request.binY / sensor.height();
    const double centreX = geometry.x0() + 0.5 * request.binX;
    const double centreY = geometry.y0() + 0.5 * request.binY;
    const double skyAtOrigin = sky * (1.0 + StarField::kSkyGradientX * (centreX / sensor.width() - 0.5) +
                                      StarField::kSkyGradientY * (centreY / sensor.height() - 0.5));
    const size_t width = static_cast<size_t>(request.numX);
    for (int y = rowBegin; y < rowEnd; ++y) {
        if ((y & 63) == 0 && cancelled(cancel)) return;
        Random random(mixSeed(request.noiseSeed, static_cast<uint64_t>(y)));
        int32_t *row = out + static_cast<size_t>(y) * width;
        const float rowStart = static_cast<float>(dark + skyAtOrigin + skyStepY * y);
        const float step = static_cast<float>(skyStepX);
        for (size_t x = 0; x < width; ++x) row[x] = readout.read(rowStart + step * static_cast<float>(x), random);
    }
}

// Adds charge of mean `mean` ADU, with its shot noise, to one pixel.
void addCharge(int32_t &pixel, double mean, Random &random, int32_t maxAdu) {
    double noisy = mean + std::sqrt(mean / Sensor::kElectronsPerAdu) * random.gaussian();
    pixel = clampAdu(static_cast<double>(pixel) + noisy, maxAdu);
}

// Fraction of a Gaussian profile centred at `centre` that falls in [a, b).
double coverage(double a, double b, double centre, double sigma) {
    const double scale = 1.0 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf((b - centre) * scale) - std::erf((a - centre) * scale));
}

void renderStars(const Sensor &sensor, const StarField &field, const FrameRequest &request, int32_t *out,
                 Random &random) {
    Geometry geometry{request};
    const int bx = request.binX, by = request.binY;
    const double chipX0 = geometry.x0(), chipY0 = geometry.y0();
    const double chipX1 = chipX0 + static_cast<double>(request.numX) * bx;
    const double chipY1 = chipY0 + static_cast<double>(request.numY) * by;
    // Stars just outside the frame still spill light into it.
    const double margin = kProfileReach * 2.0;
    std::vector<Star> stars = field.starsIn(chipX0 - request.offsetX - margin, chipY0 - request.offsetY - margin,
                                            chipX1 - request.offsetX + margin, chipY1 - request.offsetY + margin);
    std::vector<double> weightX, weightY;
    for (const Star &star : stars) {
        const double cx = star.x + request.offsetX, cy = star.y + request.offsetY;
        const double reach = kProfileReach * star.sigma;
        // Binned columns and rows of the frame that the profile touches.
        int i0 = std::max(0, static_cast<int>(std::floor((cx - reach - chipX0) / bx)));
        int i1 = std::min(request.numX - 1, static_cast<int>(std::floor((cx + reach - chipX0) / bx)));
        int j0 = std::max(0, static_cast<int>(std::floor((cy - reach - chipY0) / by)));
        int j1 = std::min(request.numY - 1, static_cast<int>(std::floor((cy + reach - chipY0) / by)));
        if (i0 > i1 || j0 > j1) continue;
        // The profile is separable, so a pixel's share is the product of
        // its column's and its row's.
        weightX.clear();
        for (int i = i0; i <= i1; ++i)
            weightX.push_back(coverage(chipX0 + i * bx, chipX0 + (i + 1) * bx, cx, star.sigma));
        weightY.clear();
        for (int j = j0; j <= j1; ++j)
            weightY.push_back(coverage(chipY0 + j * by, chipY0 + (j + 1) * by, cy, star.sigma));
        const double total = star.flux * request.duration;
        for (int j = j0; j <= j1; ++j) {
            int32_t *row = out + static_cast<size_t>(j) * request.numX;
            const double rowShare = total * weightY[j - j0];
            for (int i = i0; i <= i1; ++i) {
                double mean = rowShare * weightX[i - i0];
                if (mean > 0.01) addCharge(row[i], mean, random, sensor.maxAdu());
            }
        }
    }
}

void renderHotPixels(const Sensor &sensor, const FrameRequest &request, int32_t *out, Random &random) {
    const double scale = Sensor::darkFactor(request.temperature) * request.duration;
    for (const Sensor::HotPixel &hot : sensor.hotPixels()) {
        int i = hot.x / request.binX - request.startX;
        int j = hot.y / request.binY - request.startY;
        if (i < 0 || j < 0 || i >= request.numX || j >= request.numY) continue;
        double mean = hot.aduPerSecond * scale;
        if (mean > 0.0) addCharge(out[static_cast<size_t>(j) * request.numX + i], mean, random, sensor.maxAdu());
    }
}

// The panel's field where the shutter opens on it, the sky's otherwise.
void renderSmoothPart(const Sensor &sensor, const FrameRequest &request, int32_t *out, int rowBegin, int rowEnd,
                      const std::atomic<bool> *cancel) {
    if (request.light && request.lightPanel)
        renderPanel(sensor, request, out, rowBegin, rowEnd, cancel);
    else
        renderBackground(sensor, request, out, rowBegin, rowEnd, cancel);
}

}  // namespace

double vignetting(double x, double y, int chipWidth, int chipHeight) {
    const double dx = (x - 0.5 * chipWidth) / (0.5 * chipWidth);
    const double dy = (y - 0.5 * chipHeight) / (0.5 * chipHeight);
    // Squared distance from the centre, 2 at a corner.
    return 1.0 - kVignettingAtCorner * (dx * dx + dy * dy) / 2.0;
}

bool renderFrame(const Sensor &sensor, const StarField &field, const FrameRequest &request, int32_t *out,
                 const std::atomic<bool> *cancel) {
    if (request.numX <= 0 || request.numY <= 0) return !cancelled(cancel);
    const long long pixels = static_cast<long long>(request.numX) * request.numY;
    unsigned threads = 1;
    if (pixels >= 2 * kPixelsPerExtraThread)
        threads = static_cast<unsigned>(std::clamp<long long>(pixels / kPixelsPerExtraThread, 1,
                                                              std::max(1u, std::thread::hardware_concurrency())));
    threads = std::min<unsigned>(threads, static_cast<unsigned>(request.numY));
    if (threads <= 1) {
        renderSmoothPart(sensor, request, out, 0, request.numY, cancel);
    } else {
        std::vector<std::jthread> helpers;
        const int rowsPerThread = (request.numY + static_cast<int>(threads) - 1) / static_cast<int>(threads);
        for (unsigned t = 1; t < threads; ++t) {
            int begin = std::min(request.numY, static_cast<int>(t) * rowsPerThread);
            int end = std::min(request.numY, begin + rowsPerThread);
            helpers.emplace_back([&, begin, end] { renderSmoothPart(sensor, request, out, begin, end, cancel); });
        }
        renderSmoothPart(sensor, request, out, 0, std::min(request.numY, rowsPerThread), cancel);
    }
    if (cancelled(cancel)) return false;
    Random random(mixSeed(request.noiseSeed, 0x5374617273ull));
    if (request.light && !request.lightPanel) renderStars(sensor, field, request, out, random);
    renderHotPixels(sensor, request, out, random);
    return !cancelled(cancel);
}

}  // namespace sim
