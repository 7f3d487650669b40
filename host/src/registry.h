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

// The host's own values for the FITS headers, those the plug-in cannot
// tell it: "Software\Software Bisque\CCDSoft\FITS Header" below
// HKEY_CURRENT_USER, one REG_SZ value each, as the user typed it.
std::string HeaderSettingsKeyPath();
namespace header_value {
inline constexpr const char *kObject = "Object";
inline constexpr const char *kFilter = "Filter";
inline constexpr const char *kTelescope = "Telescope";
inline constexpr const char *kFocalLength = "FocalLength";     // mm
inline constexpr const char *kPixelSize = "PixelSize";         // um, "X" or "X,Y"
inline constexpr const char *kObserver = "Observer";
inline constexpr const char *kSiteLatitude = "SiteLatitude";   // degrees, north +
inline constexpr const char *kSiteLongitude = "SiteLongitude"; // degrees, east +
}  // namespace header_value

// Where the values of the slot's camera and its telescope are kept (TELESCOP,
// FOCALLEN, XPIXSZ): a key of their own below HeaderSettingsKeyPath() for
// each camera driver, and for each device of a driver whose profile names
// one ("VantryIndi.Camera\CCD Simulator"), so that a value given for one
// camera is never written into another's frames. Nothing when the slot has
// no driver chosen.
std::optional<std::string> CameraHeaderKeyPath(int slot);

// Creates the key when missing. ERROR_SUCCESS or the registry's error.
LSTATUS WriteString(HKEY root, const std::string &path, const char *name, const std::string &value);
// ERROR_SUCCESS also when there was no such value.
LSTATUS DeleteValue(HKEY root, const std::string &path, const char *name);

// The driver's description from the driver profile (empty when it has
// none), or nothing when the driver is not registered.
std::optional<std::string> CameraDriverDescription(const std::string &progId);

}  // namespace host
