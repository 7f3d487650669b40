// The arithmetic of a night's plan on its own: a frame's statistics, the
// search for the flats' time by level and its refusals, and the estimate of
// what is left of a plan.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "flat_level.h"
#include "frame_statistics.h"
#include "plan_estimate.h"
#include "results.h"

namespace host {
namespace {

FrameStatistics Measure(std::vector<uint16_t> pixels, int width, int stride, uint32_t saturation) {
    const int height = static_cast<int>(pixels.size()) / stride;
    return MeasureFrame({pixels.data(), width, height, stride}, saturation);
}

TEST(FrameStatisticsTest, MedianMeanDeviationAndSaturatedLeaveThePaddingOut) {
    // Two rows of 3, padded to 4 with values that must not count.
    const FrameStatistics odd = Measure({1, 5, 9, 60000, 3, 7, 4095, 60000}, 3, 4, 4095);
    EXPECT_EQ(odd.median, 6);   // 1 3 5 7 9 4095: between 5 and 7
    EXPECT_NEAR(odd.mean, (1 + 5 + 9 + 3 + 7 + 4095) / 6.0, 1e-9);
    EXPECT_EQ(odd.saturated, 1);
    const FrameStatistics flat = Measure({7, 7, 7, 7, 7}, 5, 5, 65535);
    EXPECT_EQ(flat.median, 7);
    EXPECT_EQ(flat.deviation, 0);
    EXPECT_EQ(flat.saturated, 0);
    const FrameStatistics three = Measure({2, 4, 9}, 3, 3, 65535);
    EXPECT_EQ(three.median, 4);
    EXPECT_NEAR(three.deviation, std::sqrt((9.0 + 1 + 16) / 3), 1e-9);   // about the mean 5
}

// A light of `rate` ADU a second over a bias of 1000, up to 65535.
struct Panel {
    double rate;
    int tests = 0;
    double operator()(double seconds) {
        ++tests;
        return std::min(65535.0, 1000 + rate * seconds);
    }
};

TEST(FlatLevelTest, FindsTheTimeWithinTheTolerance) {
    for (double rate : {100.0, 3000.0, 2e6}) {
        SCOPED_TRACE(rate);
        Panel panel{rate};
        const double seconds = FindLevelTime(1.0, 30000, 0.05, 65535, {0.0001, 3600},
                                             [&](double s) { return panel(s); });
        EXPECT_NEAR(1000 + rate * seconds, 30000, 0.05 * 30000);
        EXPECT_LE(panel.tests, 5);
    }
}

TEST(FlatLevelTest, RefusesALightThatCannotReachTheLevel) {
    struct Case {
        double rate;
        ExposureLimits limits;
        const char *message;
        int tests;
    };
    const Case cases[] = {
        // Found from two tests, without one at the longest exposure.
        {1.0, {0.001, 3600}, "longer than the longest exposure, 3600 s", 2},
        {1e9, {0.01, 3600}, "the light is too bright for the flats' level 30000 ADU", kLevelTests},
        // Only the bias: nothing to extrapolate, and no hour-long test.
        {0.0, {0.001, 3600}, "it does not grow with the exposure (1000 ADU in 1 s, 1000 ADU in 10 s)", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Panel panel{c.rate};
        try {
            FindLevelTime(1.0, 30000, 0.05, 65535, c.limits, [&](double s) { return panel(s); });
            ADD_FAILURE() << "no refusal";
        } catch (const HostError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_LE(panel.tests, c.tests);
    }
    // A light that changes at every test never settles.
    int test = 0;
    EXPECT_THROW(FindLevelTime(1.0, 30000, 0.01, 65535, {0.001, 3600},
                               [&](double) { return (++test % 2) ? 5000.0 : 60000.0; }),
                 HostError);
}

TEST(FlatLevelTest, TheNextFlatsTimeFollowsTheLight) {
    // The light faded by a fifth: the next flat exposes longer.
    EXPECT_NEAR(NextLevelTime(2.0, 1000 + 0.8 * 29000, 30000, 1000, {0.001, 3600}), 2.5, 1e-9);
    EXPECT_EQ(NextLevelTime(2.0, 1000, 30000, 1000, {0.001, 5}), 5);   // no light: the longest time at most
    PlanStep step;
    step.level = 0.5;
    EXPECT_EQ(TargetLevel(step, 4095), 2047.5);
    step.level = 20000;
    EXPECT_EQ(TargetLevel(step, 4095), 20000);
}

TEST(PlanEstimateTest, CountsWhatIsLeftOfThePlan) {
    Plan plan;
    PlanStep cool;
    cool.kind = PlanStep::Kind::Cool;
    cool.setPoint = -10;
    cool.wait = 600;
    PlanStep lights;
    lights.type = "light";
    lights.count = 5;
    lights.seconds = 60;
    lights.delay = 2;
    lights.dither = 1000;
    lights.ditherEvery = 2;
    lights.settle = 4;
    plan.steps = {cool, lights};
    EstimateBasis basis;
    basis.readoutSeconds = 3;
    basis.temperature = 20;
    basis.coolingRate = 0.1;
    const PlanEstimate whole = EstimatePlan(plan, 0, {0, 0}, basis);
    EXPECT_EQ(whole.cooling, 300);
    EXPECT_EQ(whole.exposures, 300);
    EXPECT_EQ(whole.readouts, 15);
    EXPECT_EQ(whole.delays, 8);
    EXPECT_EQ(whole.dithers, 2 * 5);   // before frames 3 and 5
    // Resumed after three lights: the cool step is passed, two lights left,
    // one dither (before frame 5).
    const PlanEstimate rest = EstimatePlan(plan, 1, {0, 3}, basis);
    EXPECT_EQ(rest.cooling, 0);
    EXPECT_EQ(rest.exposures, 120);
    EXPECT_EQ(rest.delays, 2);
    EXPECT_EQ(rest.dithers, 5);
    EXPECT_EQ(EstimatePlan(plan, 1, {0, 5}, basis).total(), 0);
    EXPECT_EQ(DescribeDuration(3725), "1 h 02 min");
    EXPECT_EQ(DescribeDuration(200), "3 min 20 s");
}

}  // namespace
}  // namespace host
