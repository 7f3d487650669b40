/*
 * Describes, checks and stores the settings of the three camera drivers the host knows.
 * KnownDriverSettings picks a driver's table by ProgID. CheckSettingValue turns typed text into
 * the text to store, or throws UsageError naming the setting. StoredDriverValues and
 * WriteDriverValue read and write the profile key that CameraDriverKeyPath gives for the ProgID.
 * WriteDriverValue stores its text as given, so any check belongs before it.
 */
#include "driver_settings.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <map>

#include "registry.h"
#include "results.h"
#include "platform/raii.h"

namespace host {

namespace {

// Only the Integer and Real entries give a min and max; the Boolean entries leave both at zero.
const std::vector<DriverSetting> kSimulatorSettings = {
    {"CameraXSize", "chip width in pixels", SettingKind::Integer, "1391", 16, 16384},
    {"CameraYSize", "chip height in pixels", SettingKind::Integer, "1039", 16, 16384},
    {"PixelSize", "pixel size in micrometres", SettingKind::Real, "6.45", 1, 50},
    {"MaxBinX", "largest horizontal binning", SettingKind::Integer, "4", 1, 16},
    {"MaxBinY", "largest vertical binning", SettingKind::Integer, "4", 1, 16},
    {"MaxADU", "largest pixel value (ADU)", SettingKind::Integer, "65535", 255, 2147483647.0},
    {"HasShutter", "has a mechanical shutter (can take dark frames)", SettingKind::Boolean, "True"},
    {"CanAbortExposure", "can abort an exposure", SettingKind::Boolean, "True"},
    {"CanStopExposure", "can stop an exposure early and keep the image", SettingKind::Boolean, "True"},
    {"CanSetCCDTemperature", "has a cooler with a set-point", SettingKind::Boolean, "True"},
    {"CanGetCoolerPower", "reports the cooler power", SettingKind::Boolean, "True"},
    {"CanPulseGuide", "has a guide port (pulse guiding)", SettingKind::Boolean, "True"},
    {"ConnectDelayMs", "time the camera takes to connect, in milliseconds", SettingKind::Integer, "0", 0, 30000},
    {"AmbientTemperature", "ambient temperature in degrees Celsius", SettingKind::Real, "20", -40, 40},
    {"GuideRate", "guide rate in pixels per second", SettingKind::Real, "0.5", 0, 1000},
    {"CoolingRate", "fastest cooling or warming, degrees Celsius per second", SettingKind::Real, "1", 0.01, 1000},
    {"LightPanel", "a light panel covers the telescope: light frames are evenly lit flats (switched by expose)",
     SettingKind::Boolean, "False"},
};

// Only Host sets mayBeEmpty to false, so an empty host is refused. An empty Device is stored and
// means the first CCD device.
const std::vector<DriverSetting> kIndiSettings = {
    {"Host", "the INDI server's host name or address", SettingKind::Text, "127.0.0.1", 0, 0, false},
    {"Port", "the INDI server's TCP port", SettingKind::Integer, "7624", 1, 65535},
    {"Device", "the INDI device to operate; empty: the first CCD device the server offers", SettingKind::Text, ""},
    {"HasShutter", "the camera has a mechanical shutter", SettingKind::Boolean, "True"},
};

// DeviceNumber's upper bound is the largest 32-bit signed integer, written as a double because min
// and max are doubles.
const std::vector<DriverSetting> kAlpacaSettings = {
    {"Host", "the Alpaca server's host name or address", SettingKind::Text, "127.0.0.1", 0, 0, false},
    {"Port", "the Alpaca server's HTTP port", SettingKind::Integer, "11111", 1, 65535},
    {"DeviceNumber", "the camera's device number on that server (see --discover)", SettingKind::Integer, "0", 0,
     2147483647.0},
    {"ConnectTimeout", "seconds a connection to the server may take", SettingKind::Real, "5", 0.1, 3600},
    {"CallTimeout", "seconds any one call may take before it fails", SettingKind::Real, "10", 0.1, 3600},
    {"MinImageRate", "slowest image download allowed, in MB/s (on top of CallTimeout)", SettingKind::Real, "1",
     0.01, 100000},
    {"ImageBytes", "ask for images in the binary form (application/imagebytes)", SettingKind::Boolean, "True"},
};

// Longer than any host name (253) or INDI device name.
constexpr size_t kMaxTextSetting = 255;

// Writes a bound for the error text without trailing zeros: 65535.0 becomes 65535 and 0.01 stays
// 0.01, while fifteen significant digits keep 2147483647 whole.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Never returns, so a failed check leaves the switch at once; the message reads, for example, Port
// must be a whole number between 1 and 65535, not "abc".
[[noreturn]] void Refuse(const DriverSetting &setting, const std::string &text, const std::string &expected) {
    throw UsageError(std::string(setting.name) + " must be " + expected + ", not \"" + text + "\"");
}

}  // namespace

const std::vector<DriverSetting> &KnownDriverSettings(const std::string &progId) {
    static const std::map<std::string, const std::vector<DriverSetting> *> known = {
        {"VantrySim.Camera", &kSimulatorSettings},
        {"VantryIndi.Camera", &kIndiSettings},
        {"VantryAlpaca.Camera", &kAlpacaSettings},
    };
    // The empty table is static, so the reference returned for an unknown or differently cased
    // ProgID stays valid after the call.
    static const std::vector<DriverSetting> none;
    const auto it = known.find(progId);
    return it == known.end() ? none : *it->second;
}

std::string CheckSettingValue(const DriverSetting &setting, const std::string &text) {
    const char *end = text.data() + text.size();
    const std::string range = " between " + Number(setting.min) + " and " + Number(setting.max);
    switch (setting.kind) {
    case SettingKind::Text:
        // Empty text is refused only where the table sets mayBeEmpty to false, as it does for
        // Host.
        if (!setting.mayBeEmpty && text.empty()) throw UsageError(std::string(setting.name) + " must not be empty");
        // A name (a host, a device) is one line: a line end or a control
        // character would only fail later, in the driver, far from here.
        if (text.size() > kMaxTextSetting)
            throw UsageError(std::string(setting.name) + " must be at most " + std::to_string(kMaxTextSetting) +
                             " characters, not " + std::to_string(text.size()));
        // The cast lets bytes of 0x80 and above through, such as UTF-8 letters, while tab, line
        // ends and DEL are refused.
        for (char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                throw UsageError(std::string(setting.name) + " must be one line without control characters");
        return text;
    case SettingKind::Integer: {
        long long value = 0;
        // from_chars takes no leading plus sign or space, and stop != end refuses trailing text
        // such as "12x". A number too big for long long reports an error instead of wrapping.
        const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
        if (text.empty() || error != std::errc() || stop != end || value < setting.min || value > setting.max)
            Refuse(setting, text, "a whole number" + range);
        // The integer is stored in canonical form, so "007" is stored as "7".
        return std::to_string(value);
    }
    case SettingKind::Real: {
        double value = 0;
        // from_chars also reads "inf" and "nan", which isfinite then refuses; exponents such as
        // "1e3" are accepted.
        const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
        if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value) || value < setting.min ||
            value > setting.max)
            Refuse(setting, text, "a number" + range);
        // A real is stored exactly as typed, so "6.450" stays "6.450".
        return text;
    }
    case SettingKind::Boolean:
        // strcasecmp makes the match ignore case: "YES" and "1" both store True, and "No" stores
        // False.
        for (const char *yes : {"true", "yes", "1"})
            if (strcasecmp(text.c_str(), yes) == 0) return "True";
        for (const char *no : {"false", "no", "0"})
            if (strcasecmp(text.c_str(), no) == 0) return "False";
        Refuse(setting, text, "True or False");
    }
    // Reached only for a kind outside the four, since Refuse never returns.
    return text;
}

std::vector<std::pair<std::string, std::string>> StoredDriverValues(const std::string &progId) {
    std::vector<std::pair<std::string, std::string>> values;
    const std::string path = CameraDriverKeyPath(progId);
    platform::UniqueRegKey key;
    // A ProgID with no key in the profile yields an empty list, not an error.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return values;
    // Values are read by index until RegEnumValueA reports anything but success, which includes
    // reaching the end of the values.
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD size = sizeof name;
        DWORD type = 0;
        if (RegEnumValueA(key.get(), index, name, &size, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::string valueName(name, size);
        if (valueName.empty()) continue;   // the description
        // A DWORD is given as decimal text, e.g. 1391; any other type goes through ReadString. A
        // value that the read cannot supply is left out.
        if (type == REG_DWORD) {
            if (auto number = ReadDword(HKEY_LOCAL_MACHINE, path, valueName.c_str()))
                values.emplace_back(valueName, std::to_string(*number));
        } else if (auto text = ReadString(HKEY_LOCAL_MACHINE, path, valueName.c_str())) {
            values.emplace_back(valueName, *text);
        }
    }
    return values;
}

long WriteDriverValue(const std::string &progId, const std::string &name, const std::string &value) {
    platform::UniqueRegKey key;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, CameraDriverKeyPath(progId).c_str(), 0, KEY_ALL_ACCESS,
                                   key.put());
    // RegOpenKeyExA does not create the key, so a driver with no profile key gets the registry's
    // error back and nothing is written.
    if (status != ERROR_SUCCESS) return status;
    // Stored with its terminating zero, as the drivers store their own.
    return RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

}  // namespace host
