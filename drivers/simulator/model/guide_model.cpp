#include "guide_model.h"

#include <algorithm>

namespace sim {

double GuideModel::Axis::offset(double rate, double now) const {
    return settled + sign * rate * std::clamp(now - start, 0.0, length);
}

void GuideModel::Axis::settle(double rate, double now) {
    settled = offset(rate, now);
    start = now;
    length = 0.0;
    sign = 0.0;
}

void GuideModel::pulse(GuideDirection direction, double seconds, double now) {
    Axis &axis = (direction == GuideDirection::North || direction == GuideDirection::South) ? y_ : x_;
    axis.settle(rate_, now);
    axis.start = now;
    axis.length = std::max(0.0, seconds);
    // North and west lower the coordinate, south and east raise it.
    axis.sign = (direction == GuideDirection::North || direction == GuideDirection::West) ? -1.0 : 1.0;
}

bool GuideModel::isGuiding(double now) const { return x_.moving(now) || y_.moving(now); }

void GuideModel::setRate(double pixelsPerSecond, double now) {
    x_.settle(rate_, now);
    y_.settle(rate_, now);
    rate_ = pixelsPerSecond;
}

void GuideModel::reset() {
    x_ = Axis{};
    y_ = Axis{};
}

}  // namespace sim
