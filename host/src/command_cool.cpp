// cool: the cooler's set-point, and waiting for the chip to reach it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "commands.h"
#include "cooling.h"
#include "console.h"
#include "interrupt.h"
#include "results.h"

namespace host {

namespace {

constexpr std::chrono::milliseconds kWaitPoll{1000};

struct Temperatures {
    double ccd = 0, power = 0, setPoint = 0;
    bool coolerOn = false;
};

Temperatures Query(PluginCamera &camera) {
    Temperatures t;
    int coolerOn = 0;
    CheckResult(camera.CCQueryTemperature(t.ccd, t.power, nullptr, 0, coolerOn, t.setPoint), "CCQueryTemperature");
    t.coolerOn = coolerOn != 0;
    return t;
}

std::string Describe(const Temperatures &t) {
    char text[128];
    std::snprintf(text, sizeof text, "CCD %.2f C, set-point %.2f C, cooler %s, power %.1f %%", t.ccd, t.setPoint,
                  t.coolerOn ? "on" : "off", t.power);
    return text;
}

void Run(CommandContext &context, const ParsedOptions &options) {
    const bool off = options.has("off");
    const auto setPointText = options.value("setpoint");
    if (off == setPointText.has_value()) throw UsageError("give either --setpoint C or --off");
    const double setPoint = setPointText ? ParseReal("setpoint", *setPointText) : 0.0;
    const double wait = options.real("wait", 0.0);
    if (wait < 0) throw UsageError("--wait must not be negative");
    if (off && options.has("wait")) throw UsageError("--wait goes with --setpoint: there is nothing to reach with --off");

    PluginCamera &camera = context.plugin.camera(context.slot);
    InterruptScope interrupts;
    CameraLink link(camera, context.slot);
    if (off)
        SwitchCoolerOff(camera);
    else
        RegulateTo(camera, setPoint, wait);
}

}  // namespace

void RegulateTo(PluginCamera &camera, double setPoint, double wait, int signalsBefore) {
    CheckResult(camera.CCRegulateTemp(1, setPoint), "CCRegulateTemp");
    Temperatures now = Query(camera);
    // The plug-in accepts the request silently when the cooler cannot be set.
    if (!now.coolerOn) throw HostError("the cooler of this camera cannot be regulated (not available)");

    InterruptScope interrupts;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    while (std::fabs(now.ccd - setPoint) > kSetPointTolerance && std::chrono::steady_clock::now() < deadline) {
        if (InterruptCount() > signalsBefore) throw HostError("interrupted", InterruptExitCode());
        PrintMessage(Describe(now));
        std::this_thread::sleep_for(kWaitPoll);
        now = Query(camera);
    }
    std::printf("%s\n", Describe(now).c_str());
    std::fflush(stdout);
    if (wait > 0 && std::fabs(now.ccd - setPoint) > kSetPointTolerance) {
        char text[96];
        std::snprintf(text, sizeof text, "the CCD did not come within %.1f C of %.2f C in %g s", kSetPointTolerance,
                      setPoint, wait);
        throw HostError(text);
    }
}

void SwitchCoolerOff(PluginCamera &camera) {
    // Switching off keeps the set-point the camera has.
    const Temperatures before = Query(camera);
    CheckResult(camera.CCRegulateTemp(0, before.setPoint), "CCRegulateTemp");
    std::printf("%s\n", Describe(Query(camera)).c_str());
    std::fflush(stdout);
}

void WarnWhenOffSetPoint(PluginCamera &camera, const std::string &what) {
    Temperatures now;
    try {
        now = Query(camera);
    } catch (const HostError &) {
        return;   // the frame's own temperature reading reports the failure
    }
    if (!now.coolerOn || std::fabs(now.ccd - now.setPoint) <= kFrameTemperatureTolerance) return;
    char text[160];
    std::snprintf(text, sizeof text, "warning: %s starts at CCD %.2f C, %.2f C from the set-point %.2f C (more than %.1f C)",
                  what.c_str(), now.ccd, std::fabs(now.ccd - now.setPoint), now.setPoint, kFrameTemperatureTolerance);
    PrintMessage(text);
}

const Command &CoolCommand() {
    static const Command command{
        "cool",
        "switch the cooler on at a set-point (and wait for it), or off",
        "(--setpoint C | --off) [--wait SECONDS] [--slot imager|guider]",
        {
            {"setpoint", "C", "switch the cooler on, regulating to C degrees Celsius", ValueKind::Real},
            {"off", nullptr, "switch the cooler off"},
            {"wait", "SECONDS", "wait until the CCD is within 0.5 C of the set-point, at most this long",
             ValueKind::Real},
        },
        "With --wait the temperature is shown every second; the exit status is 1 when the\n"
        "set-point was not reached in time. The cooler is left as set when the program ends.",
        &Run,
    };
    return command;
}

}  // namespace host
