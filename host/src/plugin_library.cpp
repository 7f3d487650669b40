#include "plugin_library.h"

#include <map>

#include "driver_registry.h"
#include "registry.h"
#include "results.h"
#include "platform/library.h"

namespace host {

namespace {

using DisplayNameEntry = int (*)(char *, int);
using DeviceIdEntry = int (*)(int32_t *);
using AllocObjectEntry = CCamAPIDll *(*)();

// The host resolves the plug-in's entries by ordinal, as its loader always has.
template <typename Entry>
Entry Resolve(HMODULE library, WORD ordinal, const char *name) {
    FARPROC entry = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
    if (!entry) entry = GetProcAddress(library, name);
    if (!entry)
        throw HostError(std::string("the camera plug-in has no entry ") + name + " (ordinal " +
                        std::to_string(ordinal) + ")");
    return reinterpret_cast<Entry>(entry);
}

}  // namespace

const char *SlotName(int slot) { return slot == CCD_GUIDER ? "guider" : "imager"; }

PluginLibrary::PluginLibrary(const char *name) : library_(LoadLibraryA(name)) {
    if (!library_)
        throw HostError(std::string("cannot load the camera plug-in \"") + name +
                        "\": it must lie beside vantry-host (lib" + name + ".so)");
    auto displayName = Resolve<DisplayNameEntry>(library_.get(), VANTRY_ORDINAL_DISPLAY_NAME, "CamAPIGetDisplayName");
    auto deviceId = Resolve<DeviceIdEntry>(library_.get(), VANTRY_ORDINAL_DEVICE_ID, "CamAPIGetDeviceId");
    auto allocObject = Resolve<AllocObjectEntry>(library_.get(), VANTRY_ORDINAL_ALLOC_OBJECT, "AllocObject");

    char text[64] = {};
    CheckResult(displayName(text, sizeof text), "CamAPIGetDisplayName");
    displayName_ = text;
    CheckResult(deviceId(&deviceId_), "CamAPIGetDeviceId");

    for (int slot = 0; slot < kSlotCount; ++slot) {
        cameras_[slot].reset(allocObject());
        if (!cameras_[slot]) throw HostError("the camera plug-in could not create a camera object");
        logged_[slot] = std::make_unique<PluginCamera>(*cameras_[slot], slot);
    }
}

PluginLibrary::~PluginLibrary() {
    for (auto &camera : logged_) camera.reset();
    for (auto &camera : cameras_) camera.reset();
    library_.reset();
}

namespace {
// Links held per camera object: a command run inside another (the steps of
// a plan) shares the outer link instead of dropping it when it ends.
std::map<const PluginCamera *, int> &LinkDepth() {
    static std::map<const PluginCamera *, int> depth;
    return depth;
}
}  // namespace

CameraLink::CameraLink(PluginCamera &camera, int slot) : camera_(camera) {
    if (LinkDepth()[&camera_]++ > 0) return;
    try {
        Establish(camera_, slot);
    } catch (...) {
        LinkDepth().erase(&camera_);
        throw;
    }
}

void CameraLink::Establish(PluginCamera &camera, int slot) {
    enumZZCAM2 cameraOut = ZZCAM2_ASCOM;
    int unusedOut = 0;
    const int result = camera.CCEstablishLink(LPT_NONE, slot, ZZCAM2_ASCOM, cameraOut, 0, unusedOut);
    // The plug-in can only say that the driver object was not created; a
    // deleted or broken library is the usual reason, and the host can name it.
    if (result == CAM_ERR_NOT_LINKED) {
        const std::string progId = ReadSlotChoice(slot).progId;
        if (const auto problem = progId.empty() ? std::nullopt : DriverProblem(progId))
            throw HostError("the camera driver " + progId + " cannot be created: " + *problem);
    }
    CheckResult(result, "CCEstablishLink");
}

bool CameraLink::Held(const PluginCamera &camera) {
    const auto it = LinkDepth().find(&camera);
    return it != LinkDepth().end() && it->second > 0;
}

void CameraLink::Renew(PluginCamera &camera, int slot) {
    if (!Held(camera)) return;
    camera.CCDisconnect(0);
    Establish(camera, slot);
}

CameraLink::~CameraLink() {
    if (--LinkDepth()[&camera_] > 0) return;
    LinkDepth().erase(&camera_);
    camera_.CCDisconnect(0);
}

}  // namespace host
