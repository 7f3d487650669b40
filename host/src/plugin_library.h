// The camera plug-in as the host holds it: the library, loaded at run time
// by its bare name, and one camera object per slot. The objects are called
// only through their virtual table and are destroyed before the library is
// freed, so that freeing it really unloads it and the plug-in's unload
// reset of the host's colour settings runs.
#pragma once

#include <memory>
#include <string>

#include "plugin_camera.h"
#include "platform/raii.h"
#include "vantry/cam_api.h"

namespace host {

constexpr int kSlotCount = 2;
const char *SlotName(int slot);  // "imager", "guider"

class PluginLibrary {
public:
    // Loads "Vantry" (found beside the program), reads its display name and
    // device id and creates the imager and guider objects. Throws HostError.
    explicit PluginLibrary(const char *name = "Vantry");
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    const std::string &displayName() const { return displayName_; }
    int32_t deviceId() const { return deviceId_; }
    // The slot's object, its operations logged when the log is on.
    PluginCamera &camera(int slot) const { return *logged_[slot]; }

private:
    struct CameraDeleter {
        // The virtual (deleting) destructor: the plug-in frees its own object.
        void operator()(CCamAPIDll *camera) const { delete camera; }
    };

    // Declared before the objects, so that it is freed after them.
    platform::UniqueLibrary library_;
    std::string displayName_;
    int32_t deviceId_ = 0;
    std::unique_ptr<CCamAPIDll, CameraDeleter> cameras_[kSlotCount];
    std::unique_ptr<PluginCamera> logged_[kSlotCount];
};

// Links a camera object for the span of a command and disconnects it at the
// end (leaving the cooler as it is). Throws HostError when the link fails.
// Inside another link of the same object it does nothing: the outermost
// link connects and disconnects.
class CameraLink {
public:
    CameraLink(PluginCamera &camera, int slot);
    ~CameraLink();
    CameraLink(const CameraLink &) = delete;
    CameraLink &operator=(const CameraLink &) = delete;

    // Whether a link of the camera object is held now.
    static bool Held(const PluginCamera &camera);
    // Drops a held link (leaving the cooler as it is) and establishes it
    // again, so that the driver reads its profile anew. Throws HostError.
    static void Renew(PluginCamera &camera, int slot);

private:
    static void Establish(PluginCamera &camera, int slot);

    PluginCamera &camera_;
};

}  // namespace host
