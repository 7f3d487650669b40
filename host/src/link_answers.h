// What a camera driver told the plug-in while the plug-in linked it. The
// plug-in reads the camera's capabilities (shutter, cooler) from the driver
// when it links, but its interface to the host offers no call to ask for
// them afterwards; the host reads the answers as they pass, through the
// platform's watch on driver calls (the diagnostic log still sees them).
// The exposure limits the plug-in never asks for: the host asks the driver
// object that the plug-in linked, once, right after the link.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "driver_call_watch.h"
#include "owners/com.h"
#include "owners/oleauto.h"

namespace host {

// Watches the driver calls made on the creating thread for its life. One
// at a time.
class LinkAnswers : public DriverCallWatch<LinkAnswers> {
public:
    // Nothing when the driver was not asked (or failed to answer).
    std::optional<bool> hasShutter() const { return read(hasShutter_); }
    std::optional<bool> canSetTemperature() const { return read(canSetTemperature_); }
    std::optional<bool> canPulseGuide() const { return read(canPulseGuide_); }
    // The camera's largest pixel value (MaxADU), when the driver told it.
    std::optional<long> maxAdu() const {
        const long value = maxAdu_.load();
        return value < 0 ? std::nullopt : std::optional<long>(value);
    }
    // A limit of the driver's ("ExposureMax", in seconds), asked of the
    // linked driver object; nothing when it was not seen or does not answer.
    std::optional<double> exposureLimit(const wchar_t *property) const;
    // The camera's own name (the driver's Name: the INDI device's name for
    // the INDI bridge), asked of the linked driver object; empty when it
    // was not seen or does not answer.
    std::string cameraName() const;

private:
    // -1 not seen, 0 false, 1 true.
    static std::optional<bool> read(const std::atomic<int> &answer) {
        const int value = answer.load();
        return value < 0 ? std::nullopt : std::optional<bool>(value == 1);
    }
    friend class DriverCallWatch<LinkAnswers>;
    void seen(const platform::DispatchCall &call);
    // Reads a property of the linked driver object: false when it cannot.
    bool ask(const wchar_t *property, platform::UniqueVariant &result) const;

    std::atomic<int> hasShutter_{-1};
    std::atomic<int> canSetTemperature_{-1};
    std::atomic<int> canPulseGuide_{-1};
    std::atomic<long> maxAdu_{-1};
    platform::ComPtr<IDispatch> driver_;   // the object that answered HasShutter
};

}  // namespace host
