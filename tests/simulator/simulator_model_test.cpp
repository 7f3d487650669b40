// The simulated camera's image, cooler and guiding models, driven with
// explicit times and exposure lengths so that nothing waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/cooler_model.h"
#include "model/frame_renderer.h"
#include "model/guide_model.h"
#include "model/sensor.h"
#include "model/star_field.h"

namespace {

using sim::FrameRequest;
using sim::Sensor;

constexpr int kWidth = 1391, kHeight = 1039;

struct Frame {
    int width = 0, height = 0;
    std::vector<int32_t> pixels;

    int32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    double mean() const {
        double sum = 0;
        for (int32_t v : pixels) sum += v;
        return sum / static_cast<double>(pixels.size());
    }
    double median() const {
        std::vector<int32_t> sorted(pixels);
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }
    double stddev() const { return clippedStddev(1e300); }
    // Spread of the pixels within `reach` of the median, leaving out hot
    // pixels and stars.
    double clippedStddev(double reach) const {
        double centre = median(), sum = 0, sumSquares = 0;
        size_t count = 0;
        for (int32_t v : pixels) {
            if (std::abs(v - centre) > reach) continue;
            sum += v;
            sumSquares += static_cast<double>(v) * v;
            ++count;
        }
        double m = sum / static_cast<double>(count);
        return std::sqrt(sumSquares / static_cast<double>(count) - m * m);
    }
    // Position of the brightest pixel.
    std::pair<int, int> peak() const {
        auto it = std::max_element(pixels.begin(), pixels.end());
        size_t index = static_cast<size_t>(it - pixels.begin());
        return {static_cast<int>(index % width), static_cast<int>(index / width)};
    }
    // Background-subtracted centroid in a window around (x, y).
    std::pair<double, double> centroid(int x, int y, int reach = 6) const {
        double background = median(), sum = 0, sx = 0, sy = 0;
        for (int j = std::max(0, y - reach); j <= std::min(height - 1, y + reach); ++j)
            for (int i = std::max(0, x - reach); i <= std::min(width - 1, x + reach); ++i) {
                double w = std::max(0.0, at(i, j) - background);
                sum += w;
                sx += w * i;
                sy += w * j;
            }
        return {sx / sum, sy / sum};
    }
};

class RendererTest : public ::testing::Test {
protected:
    Frame render(FrameRequest request, const Sensor *sensor = nullptr) {
        const Sensor &s = sensor ? *sensor : sensor_;
        if (request.numX == 0) request.numX = s.width() / request.binX;
        if (request.numY == 0) request.numY = s.height() / request.binY;
        Frame frame{request.numX, request.numY, std::vector<int32_t>(static_cast<size_t>(request.numX) * request.numY)};
        EXPECT_TRUE(sim::renderFrame(s, field_, request, frame.pixels.data()));
        return frame;
    }
    static FrameRequest dark(double seconds, double temperature = 20.0) {
        FrameRequest r;
        r.duration = seconds;
        r.light = false;
        r.temperature = temperature;
        r.noiseSeed = 7;
        return r;
    }
    static FrameRequest light(double seconds) {
        FrameRequest r = dark(seconds);
        r.light = true;
        return r;
    }

    Sensor sensor_{kWidth, kHeight, 65535};
    sim::StarField field_;
};

// Hot pixels raise a dark frame's mean a little above that of an ordinary
// pixel: at most every hot pixel full.
double hotPixelAllowance(const Sensor &sensor) {
    return static_cast<double>(sensor.hotPixels().size()) * sensor.maxAdu() / (sensor.width() * sensor.height()) + 1.0;
}

TEST_F(RendererTest, DarkFrameIsBiasPlusDarkCurrentTimesExposure) {
    struct Case {
        double seconds, temperature;
    } cases[] = {{0.0, 20.0}, {60.0, 20.0}, {120.0, 20.0}, {120.0, 8.0}, {300.0, -10.0}};
    for (const Case &c : cases) {
        Frame frame = render(dark(c.seconds, c.temperature));
        const double expected = Sensor::kBiasAdu + Sensor::darkAduPerSecond(c.temperature) * c.seconds;
        EXPECT_NEAR(frame.mean(), expected, hotPixelAllowance(sensor_)) << c.seconds << " s at " << c.temperature;
    }
    // Twelve degrees colder leaves a quarter of the dark current.
    EXPECT_NEAR(Sensor::darkAduPerSecond(8.0) * 4, Sensor::darkAduPerSecond(20.0), 1e-9);
}

TEST_F(RendererTest, NoiseIsReadNoisePlusShotNoise) {
    Frame bias = render(dark(0.0));
    EXPECT_NEAR(bias.stddev(), sensor_.readNoiseAdu(), 0.05 * sensor_.readNoiseAdu());
    // On a long dark the charge's shot noise adds: its variance in electrons
    // is the charge in electrons.
    Frame longDark = render(dark(600.0));
    const double charge = Sensor::darkAduPerSecond(20.0) * 600.0;
    const double expected = std::sqrt(charge / Sensor::kElectronsPerAdu + std::pow(sensor_.readNoiseAdu(), 2));
    EXPECT_NEAR(longDark.clippedStddev(6 * expected), expected, 0.05 * expected);
}

TEST_F(RendererTest, HotPixelsShowInDarksAndStayPut) {
    Frame a = render(dark(60.0));
    FrameRequest other = dark(60.0);
    other.noiseSeed = 99;
    Frame b = render(other);
    const double floor = a.median() + 10 * Sensor::kReadNoiseElectrons / Sensor::kElectronsPerAdu;
    int bright = 0;
    for (const Sensor::HotPixel &hot : sensor_.hotPixels()) {
        if (a.at(hot.x, hot.y) > floor && b.at(hot.x, hot.y) > floor) ++bright;
    }
    EXPECT_GE(bright, static_cast<int>(sensor_.hotPixels().size() * 9 / 10));
}

TEST_F(RendererTest, LightFrameShowsSkyAndStarsOverTheDark) {
    Frame darkFrame = render(dark(30.0));
    Frame lightFrame = render(light(30.0));
    // The median pixel sees sky only; the sky is brighter on the right.
    EXPECT_NEAR(lightFrame.median() - darkFrame.median(), sim::StarField::kSkyAduPerSecond * 30.0, 30.0);
    double left = 0, right = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < 50; ++x) left += lightFrame.at(x, y);
        for (int x = kWidth - 50; x < kWidth; ++x) right += lightFrame.at(x, y);
    }
    EXPECT_GT(right, left);
    // Stars: a range of brightness, the brightest near saturation.
    const double sky = lightFrame.median();
    int starPixels = 0;
    for (int32_t v : lightFrame.pixels) starPixels += v > sky + 500;
    EXPECT_GT(starPixels, 200);
    EXPECT_GT(*std::max_element(lightFrame.pixels.begin(), lightFrame.pixels.end()), 20000);
}

TEST_F(RendererTest, TwoByTwoBinningGivesAQuarterOfThePixelsWithFourTimesTheSignal) {
    Frame one = render(light(20.0));
    FrameRequest binned = light(20.0);
    binned.binX = binned.binY = 2;
    Frame two = render(binned);
    EXPECT_EQ(two.width, kWidth / 2);
    EXPECT_EQ(two.height, kHeight / 2);
    const double signalOne = one.median() - Sensor::kBiasAdu;
    const double signalTwo = two.median() - Sensor::kBiasAdu;
    EXPECT_NEAR(signalTwo / signalOne, 4.0, 0.2);
}

TEST_F(RendererTest, ValuesSaturateAtMaxAdu) {
    Sensor twelveBit(kWidth, kHeight, 4095);
    for (const Sensor *sensor : {&sensor_, &twelveBit}) {
        Frame frame = render(light(3600.0), sensor);
        auto [low, high] = std::minmax_element(frame.pixels.begin(), frame.pixels.end());
        EXPECT_EQ(*high, sensor->maxAdu());
        EXPECT_GE(*low, 0);
    }
}

TEST_F(RendererTest, SubFrameShowsTheSameSkyAsTheFullFrame) {
    Frame full = render(light(10.0));
    FrameRequest sub = light(10.0);
    sub.startX = 300;
    sub.startY = 200;
    sub.numX = 500;
    sub.numY = 400;
    Frame part = render(sub);
    ASSERT_EQ(part.pixels.size(), 500u * 400u);
    auto [px, py] = part.peak();
    auto [cx, cy] = part.centroid(px, py);
    // The same star, found in the full frame around the same chip position.
    auto [fx, fy] = full.centroid(px + 300, py + 200);
    EXPECT_NEAR(cx + 300, fx, 0.2);
    EXPECT_NEAR(cy + 200, fy, 0.2);
}

TEST_F(RendererTest, StarFieldIsFixedAndGuidingShiftsIt) {
    FrameRequest request = light(5.0);
    Frame first = render(request);
    request.noiseSeed = 1234;
    Frame again = render(request);
    EXPECT_EQ(first.peak(), again.peak());
    EXPECT_NE(first.pixels, again.pixels);   // but the noise differs

    auto [x, y] = first.peak();
    auto [x0, y0] = first.centroid(x, y);
    struct Case {
        double dx, dy;
    } shifts[] = {{3.5, 0.0}, {0.0, -2.25}, {-7.0, 4.0}};
    for (const Case &shift : shifts) {
        request.offsetX = shift.dx;
        request.offsetY = shift.dy;
        Frame moved = render(request);
        auto [x1, y1] = moved.centroid(static_cast<int>(std::lround(x0 + shift.dx)), static_cast<int>(std::lround(y0 + shift.dy)));
        EXPECT_NEAR(x1 - x0, shift.dx, 0.15) << shift.dx << "," << shift.dy;
        EXPECT_NEAR(y1 - y0, shift.dy, 0.15) << shift.dx << "," << shift.dy;
    }
}

TEST_F(RendererTest, CancellingStopsTheRender) {
    std::atomic<bool> cancel{true};
    std::vector<int32_t> out(static_cast<size_t>(kWidth) * kHeight);
    FrameRequest request = light(1.0);
    request.numX = kWidth;
    request.numY = kHeight;
    EXPECT_FALSE(sim::renderFrame(sensor_, field_, request, out.data(), &cancel));
}

TEST(SensorReadout, GrowsWithPixelsAndIsCapped) {
    const double full = Sensor::readoutSeconds(1391LL * 1039);
    EXPECT_GT(full, 0.05);
    EXPECT_LT(full, 0.2);
    EXPECT_LT(Sensor::readoutSeconds(100 * 100), full);
    EXPECT_DOUBLE_EQ(Sensor::readoutSeconds(9576LL * 6388), Sensor::kMaxReadoutSeconds);
}

// ---- cooler ----

TEST(CoolerModel, PullsDownAtTheMaximumRateThenEasesOntoTheSetPoint) {
    sim::CoolerModel cooler(20.0, 1.0, 0.0);
    cooler.setSetPoint(-10.0, 0.0);
    cooler.setCoolerOn(true, 0.0);
    EXPECT_NEAR(cooler.temperature(1.0), 19.0, 1e-9);
    EXPECT_NEAR(cooler.temperature(10.0), 10.0, 1e-9);
    // 25 s at full rate brings it within the ease-in band, then it slows.
    EXPECT_NEAR(cooler.temperature(25.0), -5.0, 1e-9);
    EXPECT_GT(cooler.temperature(30.0), -10.0);
    EXPECT_LT(cooler.temperature(30.0), -5.0);
    EXPECT_NEAR(cooler.temperature(80.0), -10.0, 0.01);
    // Never overshoots.
    for (double t = 0; t < 100; t += 0.5) EXPECT_GE(cooler.temperature(t), -10.0);
}

TEST(CoolerModel, PowerShowsTheEffort) {
    sim::CoolerModel cooler(20.0, 1.0, 0.0);
    EXPECT_EQ(cooler.power(5.0), 0.0);
    cooler.setSetPoint(-10.0, 0.0);
    cooler.setCoolerOn(true, 0.0);
    const double pulling = cooler.power(20.0);
    const double holding = cooler.power(200.0);
    EXPECT_NEAR(holding, 100.0 * 30.0 / sim::CoolerModel::kMaxDeltaCelsius, 0.1);
    EXPECT_GT(pulling, holding);
    EXPECT_LE(pulling, 100.0);
}

TEST(CoolerModel, ReachesOnlySoFarBelowAmbientAndDriftsBackWhenOff) {
    sim::CoolerModel cooler(30.0, 2.0, 0.0);
    cooler.setSetPoint(-50.0, 0.0);
    cooler.setCoolerOn(true, 0.0);
    EXPECT_NEAR(cooler.temperature(500.0), 30.0 - sim::CoolerModel::kMaxDeltaCelsius, 0.01);
    EXPECT_NEAR(cooler.power(500.0), 100.0, 0.1);
    cooler.setCoolerOn(false, 500.0);
    EXPECT_NEAR(cooler.temperature(501.0), -13.0, 1e-9);
    EXPECT_NEAR(cooler.temperature(1000.0), 30.0, 0.01);
    EXPECT_EQ(cooler.power(1000.0), 0.0);
}

TEST(CoolerModel, ChangingTheSetPointMidwayContinuesFromTheCurrentTemperature) {
    sim::CoolerModel cooler(20.0, 1.0, 0.0);
    cooler.setCoolerOn(true, 0.0);
    cooler.setSetPoint(0.0, 0.0);
    cooler.setSetPoint(-20.0, 10.0);   // at 10 degrees
    EXPECT_NEAR(cooler.temperature(10.0), 10.0, 1e-9);
    EXPECT_NEAR(cooler.temperature(20.0), 0.0, 1e-9);
}

// ---- guiding ----

TEST(GuideModel, PulsesMoveTheFieldAlongTheirAxisWhileTheyLast) {
    struct Case {
        sim::GuideDirection direction;
        double dx, dy;
    } cases[] = {{sim::GuideDirection::North, 0, -1},
                 {sim::GuideDirection::South, 0, 1},
                 {sim::GuideDirection::East, 1, 0},
                 {sim::GuideDirection::West, -1, 0}};
    for (const Case &c : cases) {
        sim::GuideModel guide(0.5);
        guide.pulse(c.direction, 2.0, 10.0);
        EXPECT_TRUE(guide.isGuiding(11.0));
        EXPECT_NEAR(guide.offsetX(11.0), 0.5 * c.dx, 1e-12);
        EXPECT_NEAR(guide.offsetY(11.0), 0.5 * c.dy, 1e-12);
        EXPECT_FALSE(guide.isGuiding(12.0));
        EXPECT_NEAR(guide.offsetX(50.0), c.dx, 1e-12);
        EXPECT_NEAR(guide.offsetY(50.0), c.dy, 1e-12);
    }
}

TEST(GuideModel, AxesAreIndependentAndAPulseReplacesTheRestOfTheLastOnItsAxis) {
    sim::GuideModel guide(1.0);
    guide.pulse(sim::GuideDirection::East, 4.0, 0.0);
    guide.pulse(sim::GuideDirection::North, 1.0, 0.0);
    guide.pulse(sim::GuideDirection::West, 1.0, 2.0);   // east had moved 2 px
    EXPECT_NEAR(guide.offsetX(10.0), 1.0, 1e-12);
    EXPECT_NEAR(guide.offsetY(10.0), -1.0, 1e-12);
    EXPECT_FALSE(guide.isGuiding(3.5));
}

}  // namespace
