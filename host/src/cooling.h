// The cooler as commands drive it: a set-point reached (or not) within a
// time, the cooler switched off, and the check that a frame starts at the
// set-point. Shared by cool, expose and the steps of a plan.
#pragma once

#include <string>

#include "plugin_camera.h"

namespace host {

// How close the CCD must come to the set-point to count as there.
inline constexpr double kSetPointTolerance = 0.5;   // degrees C
// How far from the set-point a frame may start before a warning.
inline constexpr double kFrameTemperatureTolerance = 1.0;   // degrees C
// How long a plan's cool step waits when its plan gives no `wait`.
inline constexpr double kDefaultCoolWait = 900;   // seconds

// Switches the cooler on at setPoint and waits at most `wait` seconds for
// the CCD to come within kSetPointTolerance, showing the temperature every
// second; prints the last reading on standard output. Throws HostError when
// the cooler cannot be regulated, or `wait` > 0 passed without reaching the
// set-point; an interruption (a signal beyond `signalsBefore`, those that
// had arrived already) throws HostError with its exit status. The camera
// is linked.
void RegulateTo(PluginCamera &camera, double setPoint, double wait, int signalsBefore = 0);

// Switches the cooler off, keeping the set-point; prints the reading.
void SwitchCoolerOff(PluginCamera &camera);

// Prints a warning when the cooler is on and the CCD is more than
// kFrameTemperatureTolerance from its set-point now, before a frame starts.
// `what` names the frame ("frame 3/10").
void WarnWhenOffSetPoint(PluginCamera &camera, const std::string &what);

}  // namespace host
