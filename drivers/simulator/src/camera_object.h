// The simulated camera as an automation object: member names, value types
// and argument handling on top of SimulatedCamera.
#pragma once

#include "driver_common/driver_module.h"
#include "platform/dispatch_object.h"
#include "simulated_camera.h"

namespace simulator {

inline constexpr const char *kCameraProgId = "VantrySim.Camera";
inline constexpr const char *kCameraDescription = "Vantry Simulated Camera";
// {6B3C2E91-4F7A-4D2B-9C15-8E0A7D43F216}
inline constexpr CLSID kCameraClsid = {0x6B3C2E91, 0x4F7A, 0x4D2B, {0x9C, 0x15, 0x8E, 0x0A, 0x7D, 0x43, 0xF2, 0x16}};

driver::Profile cameraProfile();

class CameraObject : public platform::DispatchObject {
public:
    CameraObject();

protected:
    ~CameraObject() override;
    const std::vector<platform::DispatchMember> &members() const override;
    void invoke(DISPID id, WORD flags, const platform::Arguments &args, VARIANT *result) override;

private:
    driver::LiveCount alive_;   // declared first: counts the object until its camera is gone
    SimulatedCamera camera_;
};

}  // namespace simulator
