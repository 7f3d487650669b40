// A driver's entry in the driver profile: the key
// HKEY_LOCAL_MACHINE\Software\ASCOM\<DeviceType> Drivers\<ProgID>, whose
// default value is the driver's description and whose named values are the
// driver's own settings.
//
// Settings are kept as text (REG_SZ), the way clients of the profile expect
// to find them; numbers are written in the C locale so that a profile stays
// readable whatever the user's locale. Reads fall back to the caller's
// default when a value is missing or cannot be understood.
#pragma once

#include <optional>
#include <string>

#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/types.h"

namespace driver {

// Where drivers enter themselves, below HKEY_LOCAL_MACHINE:
// "Camera" -> "Software\ASCOM\Camera Drivers", and a driver's own key
// "Software\ASCOM\Camera Drivers\<ProgID>".
std::string driverFolder(const std::string &deviceType);
std::string driverKeyPath(const std::string &deviceType, const std::string &progId);

class Profile {
public:
    // deviceType as the profile names it: "Camera", "Telescope", ...
    Profile(std::string deviceType, std::string progId);

    const std::string &deviceType() const { return deviceType_; }
    const std::string &progId() const { return progId_; }
    // "Software\ASCOM\<DeviceType> Drivers\<ProgID>" below HKEY_LOCAL_MACHINE.
    const std::string &keyPath() const { return keyPath_; }

    // Creates the key and sets its default value to the description; keeps
    // settings already stored there. S_OK or SELFREG_E_CLASS.
    HRESULT registerDriver(const std::string &description) const;
    // Removes the key with every value (and subkey) in it. S_OK when it is
    // gone, also when it never existed; SELFREG_E_CLASS otherwise.
    HRESULT unregisterDriver() const;
    bool isRegistered() const;
    // The description stored by registerDriver, if registered.
    std::optional<std::string> description() const;

    // The raw text of a value (REG_SZ, or a REG_DWORD as its decimal text).
    std::optional<std::string> readText(const char *name) const;

    std::string readString(const char *name, const std::string &fallback) const;
    long long readInteger(const char *name, long long fallback) const;
    double readReal(const char *name, double fallback) const;
    // Accepts True/False, Yes/No, 1/0 in any case.
    bool readBool(const char *name, bool fallback) const;

    // Each creates the key when missing. ERROR_SUCCESS or the registry's error.
    LSTATUS writeString(const char *name, const std::string &value) const;
    LSTATUS writeInteger(const char *name, long long value) const;
    LSTATUS writeReal(const char *name, double value) const;
    LSTATUS writeBool(const char *name, bool value) const;
    LSTATUS deleteValue(const char *name) const;

private:
    std::string deviceType_;
    std::string progId_;
    std::string keyPath_;
};

// A driver's key opened once for a group of reads (a driver's settings when
// it connects): each value is then one registry call, where Profile's reads
// open the key again for every value. Reads as Profile's do; a driver that
// is not registered reads every value as missing. Holds no lock between
// reads: another process may change the profile meanwhile.
class ProfileReader {
public:
    explicit ProfileReader(const Profile &profile);

    std::optional<std::string> readText(const char *name) const;
    std::string readString(const char *name, const std::string &fallback) const;
    long long readInteger(const char *name, long long fallback) const;
    double readReal(const char *name, double fallback) const;
    bool readBool(const char *name, bool fallback) const;

private:
    platform::UniqueRegKey key_;
};

// Text <-> value conversions that the profile uses, in the C locale.
std::optional<long long> parseInteger(const std::string &text);
std::optional<double> parseReal(const std::string &text);
std::optional<bool> parseBool(const std::string &text);
std::string formatReal(double value);
// formatReal's text for a message to the user.
std::wstring numberText(double value);

}  // namespace driver
