#include "cooler_model.h"

#include <algorithm>
#include <cmath>

namespace sim {

CoolerModel::CoolerModel(double ambient, double maxRatePerSecond, double now)
    : ambient_(ambient), maxRate_(maxRatePerSecond), setPoint_(ambient), baseTime_(now), baseTemperature_(ambient) {}

double CoolerModel::target() const {
    if (!on_) return ambient_;
    // A Peltier cooler here only cools, and only so far.
    return std::clamp(setPoint_, ambient_ - kMaxDeltaCelsius, ambient_);
}

double CoolerModel::temperature(double now) const {
    const double elapsed = std::max(0.0, now - baseTime_);
    const double goal = target();
    const double gap = baseTemperature_ - goal;
    const double tau = timeConstant();
    // While farther away than the ease-in band, the slope is the maximum rate.
    const double steadySeconds = std::max(0.0, (std::abs(gap) - kEaseCelsius) / maxRate_);
    const double direction = gap < 0 ? -1.0 : 1.0;
    if (elapsed <= steadySeconds) return baseTemperature_ - direction * maxRate_ * elapsed;
    const double gapAtEase = steadySeconds > 0 ? direction * kEaseCelsius : gap;
    return goal + gapAtEase * std::exp(-(elapsed - steadySeconds) / tau);
}

double CoolerModel::rate(double now) const {
    const double t = temperature(now);
    return std::clamp((target() - t) / timeConstant(), -maxRate_, maxRate_);
}

double CoolerModel::power(double now) const {
    if (!on_) return 0.0;
    const double t = temperature(now);
    const double holding = 100.0 * (ambient_ - t) / kMaxDeltaCelsius;
    const double pulling = 60.0 * std::max(0.0, -rate(now)) / maxRate_;
    return std::clamp(holding + pulling, 0.0, 100.0);
}

void CoolerModel::rebase(double now) {
    baseTemperature_ = temperature(now);
    baseTime_ = std::max(baseTime_, now);
}

void CoolerModel::setCoolerOn(bool on, double now) {
    rebase(now);
    on_ = on;
}

void CoolerModel::setSetPoint(double celsius, double now) {
    rebase(now);
    setPoint_ = celsius;
}

void CoolerModel::setAmbient(double celsius, double now) {
    rebase(now);
    ambient_ = celsius;
}

void CoolerModel::setMaxRate(double perSecond, double now) {
    rebase(now);
    maxRate_ = perSecond;
}

void CoolerModel::restore(double temperature, bool on, double setPoint, double at) {
    baseTemperature_ = temperature;
    baseTime_ = at;
    on_ = on;
    setPoint_ = setPoint;
}

}  // namespace sim
