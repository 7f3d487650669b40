#include "settings.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "platform/dialogs.h"

namespace simulator {
namespace {

using Field = std::variant<int32_t Settings::*, double Settings::*, bool Settings::*>;

struct SettingEntry {
    const char *name;     // value name in the profile
    const char *prompt;   // what the setup dialog asks
    Field field;
    double min = 0, max = 0;   // numbers only
};

const SettingEntry kSettingTable[] = {
    {"CameraXSize", "Chip width in pixels", &Settings::cameraXSize, 16, 16384},
    {"CameraYSize", "Chip height in pixels", &Settings::cameraYSize, 16, 16384},
    {"PixelSize", "Pixel size in micrometres", &Settings::pixelSize, 1, 50},
    {"MaxBinX", "Largest horizontal binning", &Settings::maxBinX, 1, 16},
    {"MaxBinY", "Largest vertical binning", &Settings::maxBinY, 1, 16},
    {"MaxADU", "Largest pixel value (ADU)", &Settings::maxAdu, 255, 2147483647.0},
    {"HasShutter", "Has a mechanical shutter (can take dark frames)", &Settings::hasShutter},
    {"CanAbortExposure", "Can abort an exposure", &Settings::canAbortExposure},
    {"CanStopExposure", "Can stop an exposure early and keep the image", &Settings::canStopExposure},
    {"CanSetCCDTemperature", "Has a cooler with a set-point", &Settings::hasCooler},
    {"CanGetCoolerPower", "Reports the cooler power", &Settings::canGetCoolerPower},
    {"CanPulseGuide", "Has a guide port (pulse guiding)", &Settings::canPulseGuide},
    {"ConnectDelayMs", "Time the camera takes to connect, in milliseconds", &Settings::connectDelayMs, 0, 30000},
    {"AmbientTemperature", "Ambient temperature in degrees Celsius", &Settings::ambientTemperature, -40, 40},
    {"GuideRate", "Guide rate in pixels per second", &Settings::guideRate, 0, 1000},
    {"CoolingRate", "Fastest cooling or warming, degrees Celsius per second", &Settings::coolingRate, 0.01, 1000},
    {"LightPanel", "A light panel covers the telescope (light frames are flats)", &Settings::lightPanel},
};

constexpr const char *kDialogTitle = "Vantry Simulated Camera Setup";
// After this many unusable answers in a row the dialog gives up, so that an
// unattended prompt can never loop for ever.
constexpr int kMaxAttempts = 5;

std::string formatNumber(double value, bool integer) {
    return integer ? std::to_string(static_cast<long long>(value)) : driver::formatReal(value);
}

// Parses a number for the setting, or explains what is wrong with it.
std::variant<double, std::string> parseNumber(const SettingEntry &entry, const std::string &text, bool integer) {
    std::string range = formatNumber(entry.min, integer) + " and " + formatNumber(entry.max, integer);
    std::string expected = std::string(entry.prompt) + " must be " + (integer ? "a whole number" : "a number") +
                           " between " + range + ".";
    if (integer) {
        auto value = driver::parseInteger(text);
        if (!value || *value < entry.min || *value > entry.max) return expected;
        return static_cast<double>(*value);
    }
    auto value = driver::parseReal(text);
    if (!value || *value < entry.min || *value > entry.max) return expected;
    return *value;
}

// One prompt; false when cancelled or given up.
bool askNumber(const SettingEntry &entry, double &value, bool integer) {
    std::string prompt = std::string(entry.prompt) + " (" + entry.name + ")";
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        char answer[128] = {};
        if (!PlatformPromptText(kDialogTitle, prompt.c_str(), formatNumber(value, integer).c_str(), answer,
                                sizeof answer))
            return false;
        auto parsed = parseNumber(entry, answer, integer);
        if (auto *number = std::get_if<double>(&parsed)) {
            value = *number;
            return true;
        }
        MessageBoxA(nullptr, std::get<std::string>(parsed).c_str(), kDialogTitle, MB_OK | MB_ICONERROR);
    }
    return false;
}

bool askBool(const SettingEntry &entry, bool &value) {
    std::string title = std::string(entry.prompt) + " (" + entry.name + ")?";
    const LPCSTR items[] = {"Yes", "No"};
    int choice = PlatformChooseFromList(title.c_str(), items, 2, value ? 0 : 1);
    if (choice != 0 && choice != 1) return false;
    value = choice == 0;
    return true;
}

}  // namespace

Settings loadSettings(const driver::Profile &profile) {
    const driver::ProfileReader reader(profile);
    Settings settings;
    for (const SettingEntry &entry : kSettingTable) {
        std::visit(
            [&](auto member) {
                auto &value = settings.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    value = reader.readBool(entry.name, value);
                } else if constexpr (std::is_same_v<T, int32_t>) {
                    long long read = reader.readInteger(entry.name, value);
                    value = static_cast<int32_t>(
                        std::clamp<long long>(read, static_cast<long long>(entry.min), static_cast<long long>(entry.max)));
                } else {
                    value = std::clamp(reader.readReal(entry.name, value), entry.min, entry.max);
                }
            },
            entry.field);
    }
    return settings;
}

LSTATUS storeSettings(const driver::Profile &profile, const Settings &settings) {
    for (const SettingEntry &entry : kSettingTable) {
        LSTATUS status = std::visit(
            [&](auto member) {
                const auto &value = settings.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>)
                    return profile.writeBool(entry.name, value);
                else if constexpr (std::is_same_v<T, int32_t>)
                    return profile.writeInteger(entry.name, value);
                else
                    return profile.writeReal(entry.name, value);
            },
            entry.field);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

std::optional<CoolerState> loadCoolerState(const driver::Profile &profile) {
    const driver::ProfileReader reader(profile);
    auto real = [&](const char *name) {
        const auto text = reader.readText(name);
        return text ? driver::parseReal(*text) : std::nullopt;
    };
    const auto onText = reader.readText("CoolerOn");
    const auto on = onText ? driver::parseBool(*onText) : std::nullopt;
    const auto setPoint = real("SetPoint");
    const auto temperature = real("ChipTemperature");
    const auto time = real("CoolerStateTime");
    if (!on || !setPoint || !temperature || !time) return std::nullopt;
    return CoolerState{*on, *setPoint, *temperature, *time};
}

LSTATUS storeCoolerState(const driver::Profile &profile, const CoolerState &state) {
    for (LSTATUS status : {profile.writeBool("CoolerOn", state.on), profile.writeReal("SetPoint", state.setPoint),
                           profile.writeReal("ChipTemperature", state.temperature),
                           profile.writeReal("CoolerStateTime", state.utcSeconds)})
        if (status != ERROR_SUCCESS) return status;
    return ERROR_SUCCESS;
}

bool editSettings(Settings &current) {
    Settings edited = current;
    for (const SettingEntry &entry : kSettingTable) {
        bool answered = std::visit(
            [&](auto member) {
                auto &value = edited.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    return askBool(entry, value);
                } else {
                    double number = value;
                    if (!askNumber(entry, number, std::is_same_v<T, int32_t>)) return false;
                    value = static_cast<T>(number);
                    return true;
                }
            },
            entry.field);
        if (!answered) return false;
    }
    current = edited;
    return true;
}

}  // namespace simulator
