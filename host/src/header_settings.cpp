/*
 * Turns the header options into FITS header values through one table. Each entry links an option,
 * its registry value name, how its text is checked, and whether it is kept per camera. FillHeader
 * applies each option's text, or else the stored value. StoreHeaderSettings checks every given
 * value, then requires a chosen camera for per-camera values, then writes or deletes each and
 * prints what is stored. Both go through Apply, so a value accepted for storing is one FillHeader
 * accepts later.
 */
#include "header_settings.h"

#include <cstdio>

#include "plugin_library.h"
#include "registry.h"
#include "results.h"

namespace host {

namespace {

// How Apply checks a setting's text and which header field it fills.
enum class Form { Text, Length, PixelSize, Latitude, Longitude };

struct Setting {
    OptionSpec option;
    const char *valueName;   // in the registry
    Form form;
    // Only Form::Text entries set it, and only Apply's Text case dereferences it.
    std::string FitsHeader::*text = nullptr;   // where a Form::Text goes
    // Kept for each camera (CameraHeaderKeyPath), not for all.
    bool perCamera = false;
};

const std::vector<Setting> &Settings() {
    using namespace header_value;
    // Built once; its order is the order in which the options are listed and the stored values
    // printed.
    static const std::vector<Setting> settings = {
        {{"object", "NAME", "the object observed (OBJECT)"}, kObject, Form::Text, &FitsHeader::object},
        {{"filter", "NAME", "the filter in use (FILTER)"}, kFilter, Form::Text, &FitsHeader::filter},
        {{"telescope", "NAME", "the telescope (TELESCOP)"}, kTelescope, Form::Text, &FitsHeader::telescope,
         true},
        {{"focal-length", "MM", "the focal length in millimetres (FOCALLEN)"}, kFocalLength, Form::Length, nullptr,
         true},
        {{"pixel-size", "UM[,UM]", "the unbinned pixel size in micrometres, width[,height] (XPIXSZ, YPIXSZ)"},
         kPixelSize, Form::PixelSize, nullptr, true},
        {{"observer", "NAME", "the observer (OBSERVER)"}, kObserver, Form::Text, &FitsHeader::observer},
        {{"site-lat", "DEGREES", "the site's latitude, north positive (SITELAT)"}, kSiteLatitude, Form::Latitude},
        {{"site-long", "DEGREES", "the site's longitude, east positive (SITELONG)"}, kSiteLongitude, Form::Longitude},
    };
    return settings;
}

std::string DescribeNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// With open, low itself is refused: --focal-length 0 fails with "must be above 0 to 1e+06, not 0",
// while the high end stays allowed.
double InRange(const std::string &option, const std::string &text, double low, double high, bool open) {
    const double value = ParseReal(option, text);
    if (value < low || value > high || (open && value == low))
        throw UsageError("--" + option + " must be " + (open ? "above " : "from ") + DescribeNumber(low) + " to " +
                         DescribeNumber(high) + ", not " + text);
    return value;
}

PixelSize ParsePixelSize(const std::string &option, const std::string &text) {
    // Without a comma, substr takes the whole text and y copies x; "3.8,4.2" gives x 3.8 and y
    // 4.2.
    const size_t comma = text.find(',');
    PixelSize size;
    size.x = InRange(option, text.substr(0, comma), 0, 1000, true);
    size.y = comma == std::string::npos ? size.x : InRange(option, text.substr(comma + 1), 0, 1000, true);
    return size;
}

// Checks text as the setting's option takes it, and puts it in the header.
void Apply(const Setting &setting, const std::string &text, FitsHeader &header) {
    const std::string option = setting.option.name;
    switch (setting.form) {
    case Form::Text:
        // A FITS header holds printable ASCII only: anything else would
        // fail the file's writing after the exposure.
        for (char c : text)
            if (c < 0x20 || c > 0x7e)
                throw UsageError("--" + option + " takes letters, digits, blanks and punctuation of ASCII only: \"" +
                                 text + "\"");
        // Writes through the member pointer into the field the table names.
        header.*setting.text = text;
        return;
    case Form::Length: header.focalLength = InRange(option, text, 0, 1e6, true); return;
    case Form::PixelSize: header.pixelSize = ParsePixelSize(option, text); return;
    case Form::Latitude: header.siteLatitude = InRange(option, text, -90, 90, false); return;
    // Longitude takes both signed degrees and 0–360 values.
    case Form::Longitude: header.siteLongitude = InRange(option, text, -180, 360, false); return;
    }
}

}  // namespace

// Copied once from the table, so the options keep the table's order and descriptions.
const std::vector<OptionSpec> &HeaderOptions() {
    static const std::vector<OptionSpec> options = [] {
        std::vector<OptionSpec> list;
        for (const Setting &setting : Settings()) list.push_back(setting.option);
        return list;
    }();
    return options;
}

namespace {

// Where a setting is kept for the slot's camera; nothing for a camera value
// when no camera is chosen.
std::optional<std::string> KeyPath(const Setting &setting, const std::optional<std::string> &cameraPath) {
    // A per-camera setting has a place only when the slot has a camera; the others share one key.
    return setting.perCamera ? cameraPath : HeaderSettingsKeyPath();
}

}  // namespace

void FillHeader(int slot, const ParsedOptions &options, FitsHeader &header) {
    const std::optional<std::string> cameraPath = CameraHeaderKeyPath(slot);
    for (const Setting &setting : Settings()) {
        std::optional<std::string> text = options.value(setting.option.name);
        const std::optional<std::string> path = KeyPath(setting, cameraPath);
        // A given option wins over the registry, even when it is empty.
        if (!text && path) text = ReadString(HKEY_CURRENT_USER, *path, setting.valueName);
        // An empty value, given or stored, leaves the header's field as it was.
        if (!text || text->empty()) continue;
        Apply(setting, *text, header);
    }
}

void StoreHeaderSettings(int slot, const ParsedOptions &options) {
    const std::optional<std::string> cameraPath = CameraHeaderKeyPath(slot);
    // A throwaway header, so checking has no effect beyond the exceptions it throws.
    FitsHeader checked;
    // Every value is checked before any is stored.
    for (const Setting &setting : Settings())
        if (auto text = options.value(setting.option.name); text && !text->empty()) Apply(setting, *text, checked);
    // Runs before any write, so a per-camera value with no camera chosen stores nothing at all.
    for (const Setting &setting : Settings())
        if (options.has(setting.option.name) && !KeyPath(setting, cameraPath))
            throw UsageError("--" + std::string(setting.option.name) + " is kept for each camera, and the " +
                             SlotName(slot) + " slot has none chosen: choose it first (settings --driver)");
    for (const Setting &setting : Settings()) {
        const auto text = options.value(setting.option.name);
        if (!text) continue;
        // The previous loop guarantees a path here.
        const std::string path = *KeyPath(setting, cameraPath);
        const LSTATUS status = text->empty() ? DeleteValue(HKEY_CURRENT_USER, path, setting.valueName)
                                             : WriteString(HKEY_CURRENT_USER, path, setting.valueName, *text);
        if (status != ERROR_SUCCESS)
            throw HostError("cannot store --" + std::string(setting.option.name) + " in the registry (error " +
                            std::to_string(status) + ")");
    }
    if (cameraPath)
        std::printf("Camera values are those of %s\n", cameraPath->substr(HeaderSettingsKeyPath().size() + 1).c_str());
    for (const Setting &setting : Settings()) {
        const std::optional<std::string> path = KeyPath(setting, cameraPath);
        const auto text = path ? ReadString(HKEY_CURRENT_USER, *path, setting.valueName) : std::nullopt;
        std::string name = setting.option.name;
        name += ":";
        // Pads "name:" to 15 columns; a longer label would be cut.
        name.resize(15, ' ');
        std::printf("%s%s\n", name.c_str(), text && !text->empty() ? text->c_str() : "(not set)");
    }
}

}  // namespace host
