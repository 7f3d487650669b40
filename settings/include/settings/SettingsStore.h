// Where the plug-in keeps, per camera slot, the chosen driver and whether
// that camera is single-shot colour, and the host's own colour settings
// that the plug-in clears at unload. Everything lies under
// HKEY_CURRENT_USER; every access opens its key, works, and closes it.
#pragma once

#include "platform/registry.h"

namespace settings {

constexpr char kHostPrefix[] = "Software\\Software Bisque\\CCDSoft\\";
constexpr char kPluginSubkey[] = "Quenby";
constexpr char kHostCameraKeyName[] = "ASCOM Camera";
constexpr const char *kHostSlotSuffix[2] = {"", " Guider"};
constexpr const char *kIdentifierValueName[2] = {"Imager", "Guider"};
constexpr const char *kColorValueName[2] = {"ImagerColor", "GuiderColor"};
constexpr DWORD kIdentifierBufferSize = 1000;

inline bool IsSlot(int whichCcd) { return whichCcd == 0 || whichCcd == 1; }

// Opens (creating when missing) HKCU\<path> with KEY_ALL_ACCESS.
LSTATUS OpenKey(const char *path, HKEY &key);
LSTATUS OpenPluginKey(HKEY &key);

// For slot 0 then 1: unless the slot is stored as colour, writes 0 to the
// host's "m_bColorCCD" and "m_bDisplayImageInColor" for that slot.
void ResetHostColorSettings();

// Created with the library and destroyed when it unloads (or the process
// ends with it loaded), which runs the reset once.
struct CUnloadReset {
    ~CUnloadReset();
};

}  // namespace settings
