// The library's process-wide objects, defined in this one file so that they
// are created at load in this order and destroyed at unload in the reverse
// order: the unload reset must run while the device-in-use list still
// exists. The automation client and the settings store declare the objects
// they use; they are parts of this library and never create them.
#include "automation/device_in_use_list.h"
#include "automation/failure_texts.h"
#include "settings/settings_store.h"

const std::runtime_error LostConnectionException("Lost connection to ASCOM Camera");
const std::runtime_error ImageNotAccessibleException("Image data could not be accessed from Camera");
const std::runtime_error ConnectTimedOutException("Connection to ASCOM Camera timed out");
static settings::CUnloadReset UnloadReset;
const std::runtime_error NotIdleException("Camera not in IDLE/READY state");
const std::runtime_error DeviceInUseException("Selected ASCOM device is already in use!");
CDeviceInUseList DeviceInUseList;
