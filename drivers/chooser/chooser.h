// The device chooser object ("DriverHelper.Chooser").
//
//   DeviceType  property, text. Which folder of the driver profile Choose
//               lists: "Camera" lists "Camera Drivers". Starts as
//               "Telescope", as callers of the usual chooser expect; the
//               camera plug-in writes "Camera" before calling Choose.
//   Choose      method (current ProgID as text, may be empty or missing).
//               Offers the registered drivers by description, with the
//               current one preselected, and returns the ProgID picked, or
//               an empty text when the user cancels or nothing is
//               registered.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "driver_common/driver_module.h"
#include "platform/dispatch_object.h"

namespace chooser {

// {9491E356-2B44-4A0C-A18E-43E9C25F7453}
inline constexpr CLSID kChooserClsid = {
    0x9491e356, 0x2b44, 0x4a0c, {0xa1, 0x8e, 0x43, 0xe9, 0xc2, 0x5f, 0x74, 0x53}};
inline constexpr const char *kChooserProgId = "DriverHelper.Chooser";
inline constexpr const char *kChooserDescription = "Driver chooser";

class Chooser final : public platform::DispatchObject {
public:
    Chooser() = default;

protected:
    const std::vector<platform::DispatchMember> &members() const override;
    void invoke(DISPID id, WORD flags, const platform::Arguments &args, VARIANT *result) override;

private:
    ~Chooser() override = default;

    std::wstring deviceType() const;
    void setDeviceType(std::wstring deviceType);
    // Reads the device type once, so that a concurrent write cannot mix
    // two folders into one prompt; the prompt itself runs unlocked, as the
    // user may take their time.
    std::wstring choose(const std::wstring &current) const;

    mutable std::mutex mutex_;
    std::wstring deviceType_ = L"Telescope";
    driver::LiveCount alive_;
};

}  // namespace chooser
