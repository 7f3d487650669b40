// The host's automation object "CCDSoft.Camera", published inside this
// process only: the colour enabler that the plug-in loads creates it to
// switch the host's colour-CCD setting of a camera slot on.
//
// Members, by dispatch identifier:
//   23 (property): the camera slot that the following setting concerns,
//      0 imager, 1 guider. Starts at 0 for each new object.
//   25 (property with an index): the slot's setting named by the text
//      index, a 4-byte integer kept as REG_DWORD in the host's key for that
//      slot (HostSlotKeyPath), where the plug-in's unload reset clears it.
#pragma once

#include <mutex>

#include "platform/dispatch_object.h"

namespace host {

inline constexpr const char *kHostCameraProgId = "CCDSoft.Camera";
// {3F1C8A52-7D4E-4B96-A0C3-5E27B1D9F604}
inline constexpr CLSID kHostCameraClsid = {0x3F1C8A52, 0x7D4E, 0x4B96, {0xA0, 0xC3, 0x5E, 0x27, 0xB1, 0xD9, 0xF6, 0x04}};

enum : DISPID { kHostCameraSlot = 23, kHostCameraSetting = 25 };

class HostCameraObject : public platform::DispatchObject {
protected:
    ~HostCameraObject() override = default;
    const std::vector<platform::DispatchMember> &members() const override;
    void invoke(DISPID id, WORD flags, const platform::Arguments &args, VARIANT *result) override;

private:
    int slot() const;

    mutable std::mutex mutex_;
    int slot_ = 0;
};

// Registers the class object for the life of this object, and names it
// under HKCR\CCDSoft.Camera\CLSID, where the name stays as an installed
// program's does (without the class object of a running host, creating it
// fails). Throws HostError when either cannot be done.
class HostCameraPublication {
public:
    HostCameraPublication();
    ~HostCameraPublication();
    HostCameraPublication(const HostCameraPublication &) = delete;
    HostCameraPublication &operator=(const HostCameraPublication &) = delete;

private:
    DWORD cookie_ = 0;
};

}  // namespace host
