// The registry values the host reads and writes itself: the plug-in's
// stored driver choice per slot (for the FITS header and the settings
// report), the driver profile's descriptions, and the host's own per-slot
// settings that its automation object writes.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"

namespace host {

// "Software\Software Bisque\CCDSoft\ASCOM Camera" (slot 0) or "... Guider" (1).
std::string HostSlotKeyPath(int slot);
// "Software\ASCOM\Camera Drivers\<progId>" below HKEY_LOCAL_MACHINE.
std::string CameraDriverKeyPath(const std::string &progId);

std::optional<std::string> ReadString(HKEY root, const std::string &path, const char *name);
std::optional<DWORD> ReadDword(HKEY root, const std::string &path, const char *name);
// Creates the key when missing. ERROR_SUCCESS or the registry's error.
LSTATUS WriteDword(HKEY root, const std::string &path, const char *name, DWORD value);

struct SlotChoice {
    std::string progId;        // empty: no driver chosen
    std::string description;   // from the driver profile; empty when unknown
    bool colour = false;
};
SlotChoice ReadSlotChoice(int slot);

// The driver's description from the driver profile (empty when it has
// none), or nothing when the driver is not registered.
std::optional<std::string> CameraDriverDescription(const std::string &progId);

}  // namespace host
