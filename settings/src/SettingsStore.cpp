#include "settings/SettingsStore.h"

#include <cstring>
#include <string>

#include "automation/StringConversion.h"
#include "platform/raii.h"
#include "vantry/Boundary.h"
#include "vantry/CamAPI.h"

namespace settings {

LSTATUS OpenKey(const char *path, HKEY &key) {
    return RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr);
}

LSTATUS OpenPluginKey(HKEY &key) {
    std::string path = std::string(kHostPrefix) + kPluginSubkey;
    return OpenKey(path.c_str(), key);
}

void ResetHostColorSettings() {
    for (int slot = 0; slot < 2; ++slot) {
        bool color = false;
        SysFreeString(CCamAPIDll::GetCameraString(slot, color));
        if (color) continue;

        std::string path = std::string(kHostPrefix) + kHostCameraKeyName + kHostSlotSuffix[slot];
        platform::UniqueRegKey key;
        if (OpenKey(path.c_str(), *key.put()) != ERROR_SUCCESS) continue;
        const DWORD zero = 0;
        RegSetValueExA(key.get(), "m_bColorCCD", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&zero), sizeof zero);
        RegSetValueExA(key.get(), "m_bDisplayImageInColor", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&zero),
                       sizeof zero);
    }
}

CUnloadReset::~CUnloadReset() { NoThrowVoid([] { ResetHostColorSettings(); }); }

}  // namespace settings

wchar_t *CCamAPIDll::GetCameraString(int whichCcd, bool &color) {
    using namespace settings;
    char identifier[kIdentifierBufferSize];
    std::memset(identifier, 0, sizeof identifier);

    // Only the two slots have value names; any other index reads as no
    // driver chosen.
    platform::UniqueRegKey key;
    if (IsSlot(whichCcd) && OpenPluginKey(*key.put()) == ERROR_SUCCESS) {
        DWORD size = sizeof identifier;
        LSTATUS status = RegQueryValueExA(key.get(), kIdentifierValueName[whichCcd], nullptr, nullptr,
                                          reinterpret_cast<BYTE *>(identifier), &size);
        // A value that fills the whole buffer (or more) has no room for its
        // terminating zero: treat it as no driver chosen.
        if (status != ERROR_SUCCESS || std::memchr(identifier, '\0', sizeof identifier) == nullptr)
            std::memset(identifier, 0, sizeof identifier);

        // A value shorter than 4 bytes reads with its missing bytes as zero.
        DWORD flag = 0;
        size = sizeof flag;
        if (RegQueryValueExA(key.get(), kColorValueName[whichCcd], nullptr, nullptr, reinterpret_cast<BYTE *>(&flag),
                             &size) != ERROR_SUCCESS)
            flag = 0;
        color = flag != 0;
    }
    return ToSystemString(identifier);
}
