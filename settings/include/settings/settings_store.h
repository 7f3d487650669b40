// The plug-in's settings store: per camera slot, the chosen driver and
// whether that camera is single-shot colour; and the host's own colour
// settings that the plug-in clears at unload. Every access opens its key,
// works, and closes it; registry failures are silent.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/transaction.h"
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
    // The key opened (created when missing) in a registry transaction of
    // its own: what is written through it reaches the registry, all of it
    // at once, only at Commit, so that no reader ever meets one write of a
    // set without the others. Dropped without Commit, it writes nothing.
    // Where the system has no registry transactions (Windows before Vista,
    // Wine), or VANTRY_SETTINGS_PLAIN_WRITES is 1 (the tests of that path),
    // the key is opened plainly instead and each write lands as it is made.
    static std::optional<CPluginSettings> OpenForChange();

    // whichCcd must be a slot. A missing or unreadable value reads as no
    // driver, monochrome.
    SlotChoice Read(int whichCcd) const;
    bool ReadColor(int whichCcd) const;
    // The text is stored without its terminating zero.
    void WriteDriver(int whichCcd, const std::string &driver);
    void WriteColor(int whichCcd, bool color);
    // Applies the writes made since OpenForChange as one change; false (and
    // nothing changed) when the registry refuses it. The key can no longer
    // be used afterwards. With plain writes, they are all in already: true.
    bool Commit();

private:
    explicit CPluginSettings(platform::UniqueRegKey key, platform::UniqueTransaction transaction = {},
                             bool plainWrites = false)
        : m_transaction(std::move(transaction)), m_key(std::move(key)), m_plainWrites(plainWrites) {}
    static bool PlainWritesForced();
    platform::UniqueTransaction m_transaction;  // none when opened by Open or for plain writes
    platform::UniqueRegKey m_key;
    bool m_plainWrites = false;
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
