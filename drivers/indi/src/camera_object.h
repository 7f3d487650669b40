// The INDI bridge as an automation object: member names, value types and
// argument handling on top of IndiCamera.
#pragma once

#include "indi_camera.h"
#include "driver_common/driver_module.h"
#include "platform/dispatch_object.h"

namespace indi_bridge {

// {3F8A1C52-7B9E-4D06-A2C4-5E91D07B6A38}
inline constexpr CLSID kCameraClsid = {0x3F8A1C52, 0x7B9E, 0x4D06, {0xA2, 0xC4, 0x5E, 0x91, 0xD0, 0x7B, 0x6A, 0x38}};

class CameraObject : public platform::DispatchObject {
public:
    CameraObject();

protected:
    ~CameraObject() override;
    const std::vector<platform::DispatchMember> &members() const override;
    void invoke(DISPID id, WORD flags, const platform::Arguments &args, VARIANT *result) override;

private:
    driver::LiveCount alive_;   // declared first: counts the object until its camera is gone
    IndiCamera camera_;
};

}  // namespace indi_bridge
