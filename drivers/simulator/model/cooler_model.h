// A thermoelectric cooler and the chip it cools. The temperature heads for
// its target no faster than a maximum rate, and eases in exponentially over
// the last few degrees; with the cooler off the chip warms back to ambient
// the same way. The state is kept as the temperature at one moment, so any
// later moment follows in closed form: nothing has to tick.
//
// Times are seconds on any steady clock.
#pragma once

namespace sim {

class CoolerModel {
public:
    // The cooler can hold the chip at most this far below ambient, at full power.
    static constexpr double kMaxDeltaCelsius = 45.0;
    // Degrees over which the approach turns from a steady slope into an
    // exponential ease-in.
    static constexpr double kEaseCelsius = 5.0;

    CoolerModel(double ambient, double maxRatePerSecond, double now);

    double temperature(double now) const;
    // Percent of full drive: what holding the chip below ambient takes,
    // plus extra while pulling the temperature down.
    double power(double now) const;
    bool coolerOn() const { return on_; }
    double setPoint() const { return setPoint_; }
    double ambient() const { return ambient_; }

    void setCoolerOn(bool on, double now);
    void setSetPoint(double celsius, double now);
    void setAmbient(double celsius, double now);
    void setMaxRate(double perSecond, double now);
    // Takes up a state the chip was in at time `at`, which may lie before
    // the clock's start: later times follow from it as from any other.
    void restore(double temperature, bool on, double setPoint, double at);

private:
    double target() const;
    double timeConstant() const { return kEaseCelsius / maxRate_; }
    double rate(double now) const;   // degrees per second, signed
    void rebase(double now);

    double ambient_;
    double maxRate_;
    bool on_ = false;
    double setPoint_;
    double baseTime_;
    double baseTemperature_;
};

}  // namespace sim
