// Where the plug-in's settings and the host's own per-slot settings lie in
// the registry, below HKEY_CURRENT_USER. Every key path and value name of
// that layout is spelled here and nowhere else; the plug-in's store and the
// stand-in host both read it from here. Header only: the host uses it
// without linking the plug-in.
#pragma once

#include <string>

namespace settings {

// The host's registry folder, and the plug-in's key and the host's camera
// keys inside it.
inline constexpr char kHostPrefix[] = "Software\\Software Bisque\\CCDSoft\\";
inline constexpr char kPluginSubkey[] = "Quenby";
inline constexpr char kHostCameraKeyName[] = "ASCOM Camera";

// The two camera slots: 0 the imager, 1 the guider.
inline constexpr int kSlotCount = 2;
inline constexpr bool IsSlot(int whichCcd) { return whichCcd == 0 || whichCcd == 1; }

// The plug-in's values, per slot: the chosen driver's identifier (REG_SZ)
// and whether that camera is single-shot colour (REG_DWORD).
inline constexpr const char *kDriverValueName[kSlotCount] = {"Imager", "Guider"};
inline constexpr const char *kColorValueName[kSlotCount] = {"ImagerColor", "GuiderColor"};

// The host's own colour settings in its camera key for a slot (REG_DWORD).
inline constexpr char kHostColorCcdValueName[] = "m_bColorCCD";
inline constexpr char kHostDisplayInColorValueName[] = "m_bDisplayImageInColor";

inline std::string PluginKeyPath() { return std::string(kHostPrefix) + kPluginSubkey; }

// "...\ASCOM Camera" for the imager, "...\ASCOM Camera Guider" for the guider.
inline std::string HostSlotKeyPath(int slot) {
    constexpr const char *kSlotSuffix[kSlotCount] = {"", " Guider"};
    return std::string(kHostPrefix) + kHostCameraKeyName + kSlotSuffix[slot];
}

}  // namespace settings
