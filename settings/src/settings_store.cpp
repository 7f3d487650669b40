#include "settings/settings_store.h"

#include <cstring>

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
    platform::UniqueTransaction transaction(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    if (!transaction) return std::nullopt;
    platform::UniqueRegKey key;
    if (RegCreateKeyTransactedA(HKEY_CURRENT_USER, PluginKeyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, key.put(), nullptr, transaction.get(),
                                nullptr) != ERROR_SUCCESS)
        return std::nullopt;
    return CPluginSettings(std::move(key), std::move(transaction));
}

bool CPluginSettings::Commit() { return m_transaction && CommitTransaction(m_transaction.get()); }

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
