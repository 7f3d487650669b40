// Dithering between light frames: a guide pulse of random direction and
// length through the camera's guide port (the relays `guide` drives), so
// that the image moves a little and fixed-pattern noise averages out when
// the frames are stacked.
#pragma once

#include <random>
#include <utility>

#include "plan_file.h"
#include "plugin_camera.h"

namespace host {

// Whether a step dithers before its frame (1-based): every ditherEvery
// frames, never before its first.
bool DitherBefore(const PlanStep &step, long frame);

// A pulse in a random direction, of a random length up to `largest` ms:
// milliseconds east and north (negative: west and south), rounded.
std::pair<int, int> RandomDither(long largest, std::mt19937 &random);

// Sends the pulse and waits until it is over (a signal ends the wait).
// Throws HostError when the camera refuses it.
void SendDither(PluginCamera &camera, std::pair<int, int> offset);

}  // namespace host
