#include "settings/settings_store.h"

#include <cstdlib>
#include <cstring>

#include "registry_transactions.h"

namespace settings {

namespace {

// The reader's buffer for a driver identifier, zero-filled before the read.
constexpr DWORD kDriverBufferSize = 1000;

LSTATUS CreateKey(const std::string &path, platform::UniqueRegKey &key) {
    return RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, key.put(), nullptr);
}

void WriteDword(HKEY key, const char *name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

}  // namespace

std::optional<CPluginSettings> CPluginSettings::Open() {
    platform::UniqueRegKey key;
    if (CreateKey(PluginKeyPath(), key) != ERROR_SUCCESS) return std::nullopt;
    return CPluginSettings(std::move(key));
}

std::optional<CPluginSettings> CPluginSettings::OpenForChange() {
    if (!PlainWritesForced()) {
        platform::UniqueTransaction transaction;
        platform::UniqueRegKey key;
        const LSTATUS status = transactions::CreateKey(HKEY_CURRENT_USER, PluginKeyPath().c_str(), transaction, key);
        if (status == ERROR_SUCCESS) return CPluginSettings(std::move(key), std::move(transaction), false);
        if (status != ERROR_CALL_NOT_IMPLEMENTED) return std::nullopt;
    }
    // No registry transactions here: the writes land one by one, in the
    // order they are made.
    std::optional<CPluginSettings> store = Open();
    if (store) store->m_plainWrites = true;
    return store;
}

bool CPluginSettings::Commit() {
    if (m_plainWrites) return true;
    return m_transaction && transactions::Commit(m_transaction.get());
}

bool CPluginSettings::PlainWritesForced() {
    const char *forced = std::getenv("VANTRY_SETTINGS_PLAIN_WRITES");
    return forced && forced[0] == '1';
}

SlotChoice CPluginSettings::Read(int whichCcd) const {
    char driver[kDriverBufferSize];
    std::memset(driver, 0, sizeof driver);
    DWORD size = sizeof driver;
    LSTATUS status = RegQueryValueExA(m_key.get(), kDriverValueName[whichCcd], nullptr, nullptr,
                                      reinterpret_cast<BYTE *>(driver), &size);
    // A value that fills the whole buffer (or more) has no room for its
    // terminating zero: treat it as no driver chosen.
    if (status != ERROR_SUCCESS || std::memchr(driver, '\0', sizeof driver) == nullptr)
        std::memset(driver, 0, sizeof driver);
    return {driver, ReadColor(whichCcd)};
}

bool CPluginSettings::ReadColor(int whichCcd) const {
    // A value shorter than 4 bytes reads with its missing bytes as zero.
    DWORD flag = 0;
    DWORD size = sizeof flag;
    if (RegQueryValueExA(m_key.get(), kColorValueName[whichCcd], nullptr, nullptr, reinterpret_cast<BYTE *>(&flag),
                         &size) != ERROR_SUCCESS)
        flag = 0;
    return flag != 0;
}

void CPluginSettings::WriteDriver(int whichCcd, const std::string &driver) {
    // Stored without its terminating zero; the reader's zero-filled buffer
    // terminates it.
    RegSetValueExA(m_key.get(), kDriverValueName[whichCcd], 0, REG_SZ, reinterpret_cast<const BYTE *>(driver.data()),
                   static_cast<DWORD>(driver.size()));
}

void CPluginSettings::WriteColor(int whichCcd, bool color) { WriteDword(m_key.get(), kColorValueName[whichCcd], color ? 1 : 0); }

void ClearHostColorSettings(int slot) {
    platform::UniqueRegKey key;
    if (CreateKey(HostSlotKeyPath(slot), key) != ERROR_SUCCESS) return;
    WriteDword(key.get(), kHostColorCcdValueName, 0);
    WriteDword(key.get(), kHostDisplayInColorValueName, 0);
}

void ResetHostColorSettings() {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        std::optional<CPluginSettings> store = CPluginSettings::Open();
        if (store && store->ReadColor(slot)) continue;
        ClearHostColorSettings(slot);
    }
}

CUnloadReset::~CUnloadReset() {
    // Runs in the library's teardown: nothing may escape it.
    try {
        ResetHostColorSettings();
    } catch (...) {
    }
}

}  // namespace settings
