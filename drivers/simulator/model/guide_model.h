// Where guide pulses have moved the sky on the chip. North and south move
// the field along Y, east and west along X, at a fixed rate while a pulse
// lasts; a pulse on one axis does not disturb the other. Times are seconds
// on any steady clock.
#pragma once

namespace sim {

enum class GuideDirection { North = 0, South = 1, East = 2, West = 3 };

class GuideModel {
public:
    explicit GuideModel(double pixelsPerSecond) : rate_(pixelsPerSecond) {}

    // A new pulse on an axis that is still moving replaces what is left of
    // the old one.
    void pulse(GuideDirection direction, double seconds, double now);
    bool isGuiding(double now) const;
    double offsetX(double now) const { return x_.offset(rate_, now); }
    double offsetY(double now) const { return y_.offset(rate_, now); }
    void setRate(double pixelsPerSecond, double now);
    void reset();

private:
    struct Axis {
        double settled = 0.0;   // offset when the current pulse began
        double start = 0.0;
        double length = 0.0;
        double sign = 0.0;
        double offset(double rate, double now) const;
        bool moving(double now) const { return sign != 0.0 && now < start + length; }
        void settle(double rate, double now);
    };

    double rate_;
    Axis x_, y_;
};

}  // namespace sim
