// The plug-in's settings store: per camera slot, the chosen driver and
// whether that camera is single-shot colour; and the host's own colour
// settings that the plug-in clears at unload. Every access opens its key,
// works, and closes it; registry failures are silent.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"
#include "settings/registry_layout.h"

namespace settings {

// What the store holds for one slot.
struct SlotChoice {
    std::string driver;  // ANSI text; empty: no driver chosen
    bool color = false;
};

// The plug-in's own key, open for the span of one operation.
class CPluginSettings {
public:
    // Opens the key, creating it when missing; nothing when that fails.
    static std::optional<CPluginSettings> Open();

    // whichCcd must be a slot. A missing or unreadable value reads as no
    // driver, monochrome.
    SlotChoice Read(int whichCcd) const;
    bool ReadColor(int whichCcd) const;
    // The text is stored without its terminating zero.
    void WriteDriver(int whichCcd, const std::string &driver);
    void WriteColor(int whichCcd, bool color);

private:
    explicit CPluginSettings(platform::UniqueRegKey key) : m_key(std::move(key)) {}
    platform::UniqueRegKey m_key;
};

// Writes 0 to the host's "m_bColorCCD" and "m_bDisplayImageInColor" for one
// slot, creating its key when missing.
void ClearHostColorSettings(int slot);

// For slot 0 then 1: unless the slot is stored as colour, clears the host's
// colour settings for that slot.
void ResetHostColorSettings();

// Created with the library's other process-wide objects and destroyed when
// the library unloads (or the process ends with it loaded), which runs the
// reset once.
struct CUnloadReset {
    ~CUnloadReset();
};

}  // namespace settings
