// profile: a driver's settings in its driver profile, shown and set without
// its setup dialog.
#include <strings.h>

#include <cstdio>
#include <map>

#include "commands.h"
#include "driver_registry.h"
#include "driver_settings.h"
#include "platform/library.h"
#include "registry.h"
#include "results.h"

namespace host {

namespace {

using Stored = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive, and the first match wins; the pointer refers into stored, so it is only valid
// while stored lives.
const std::string *Find(const Stored &stored, const std::string &name) {
    for (const auto &[storedName, value] : stored)
        if (strcasecmp(storedName.c_str(), name.c_str()) == 0) return &value;
    return nullptr;
}

// Joined as "A, B, C" for the error that lists a driver's settings.
std::string Names(const std::vector<DriverSetting> &settings) {
    std::string names;
    for (const DriverSetting &setting : settings) names += (names.empty() ? "" : ", ") + std::string(setting.name);
    return names;
}

// Each NAME=VALUE checked, with the name as the driver spells it. Nothing is
// written unless all of them are right.
std::map<std::string, std::string> Assignments(const std::string &progId, const std::vector<std::string> &words,
                                               const std::vector<DriverSetting> &known, const Stored &stored) {
    // Keyed by the canonical name, so the writes happen in sorted name order, not in the order the
    // words were given.
    std::map<std::string, std::string> assignments;
    for (const std::string &word : words) {
        // Splits at the first '=', so a value may itself contain '='; "=x" is refused, while
        // "Name=" gives an empty value.
        const size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError("\"" + word + "\" is not NAME=VALUE (see vantry-host profile " + progId + ")");
        const std::string name = word.substr(0, equals), text = word.substr(equals + 1);
        std::string canonical;
        std::string value = text;
        // The loop scans every known setting; on a match, the text returned by CheckSettingValue,
        // not the typed text, is the value that is stored.
        for (const DriverSetting &setting : known) {
            if (strcasecmp(setting.name, name.c_str()) != 0) continue;
            canonical = setting.name;
            value = CheckSettingValue(setting, text);
        }
        // Only a driver with no known settings list falls back to its profile, and a name found
        // there takes the spelling it is stored under.
        if (canonical.empty() && known.empty()) {
            // A driver the host does not know: only what its profile holds.
            for (const auto &[storedName, unused] : stored)
                if (strcasecmp(storedName.c_str(), name.c_str()) == 0) canonical = storedName;
        }
        if (canonical.empty())
            throw UsageError(progId + " has no setting \"" + name + "\"" +
                             (known.empty() ? std::string(" in its profile") : "; it has " + Names(known)));
        // Duplicates are found by canonical name, so "host=a Host=b" counts as the same setting
        // given twice.
        if (!assignments.emplace(canonical, value).second) throw UsageError(canonical + " is given twice");
    }
    return assignments;
}

// Pads the assignment to 32 columns so the comments line up; a longer assignment is printed whole.
void PrintLine(const std::string &assignment, const std::string &comment) {
    std::string line = assignment;
    if (line.size() < 32) line.resize(32, ' ');
    std::printf("%s  # %s\n", line.c_str(), comment.c_str());
}

// The Alpaca cameras that answer discovery, asked of the driver's library.
void Discover(const std::string &progId) {
    // The library path comes from the driver's registration; without one the command fails before
    // anything is loaded.
    const auto library = DriverLibrary(progId);
    if (!library) throw HostError("the camera driver " + progId + " is not registered (see vantry-host drivers)");
    // The handle is owned by module, so the library is released however this function leaves.
    platform::UniqueLibrary module(LoadLibraryA(library->c_str()));
    using Discoverer = int (*)(int, char *, int);
    // A library that fails to load and one without this export both end with discover null, and so
    // with the same usage error.
    const auto discover =
        module ? reinterpret_cast<Discoverer>(GetProcAddress(module.get(), "VantryAlpacaDiscoverCameras")) : nullptr;
    if (!discover) throw UsageError("--discover is for Alpaca cameras (VantryAlpaca.Camera), not for " + progId);
    constexpr int kWaitMs = 2000;
    // The library answers the length it needs, or a negative number with an error message in the
    // buffer.
    std::string text(64 * 1024, '\0');
    const int needed = discover(kWaitMs, text.data(), static_cast<int>(text.size()));
    if (needed < 0) throw HostError("cannot look for Alpaca servers: " + std::string(text.c_str()));
    // Cut to at most size - 1, so an answer longer than the 64 KiB buffer is truncated rather than
    // read past its end.
    text.resize(std::min<size_t>(static_cast<size_t>(needed), text.size() - 1));
    int cameras = 0;
    size_t start = 0;
    // Each line is server, tab, device, tab, name; a line whose first field is "!" carries a
    // message for stderr; lines with no tab, or with only one, are skipped.
    while (start < text.size()) {
        // A last line without a newline makes find return npos, which min turns into the end of
        // the text.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos) continue;
        if (line.substr(0, tab1) == "!") {
            std::fprintf(stderr, "vantry-host: %s\n", line.substr(tab1 + 1).c_str());
            continue;
        }
        if (tab2 == std::string::npos) continue;
        // The column header is printed only before the first camera.
        if (cameras++ == 0) std::printf("%-24s %-7s %s\n", "SERVER", "DEVICE", "NAME");
        std::printf("%-24s %-7s %s\n", line.substr(0, tab1).c_str(), line.substr(tab1 + 1, tab2 - tab1 - 1).c_str(),
                    line.substr(tab2 + 1).c_str());
    }
    // With kWaitMs at 2000, the message says 2 s.
    if (cameras == 0) std::printf("No Alpaca camera answered discovery within %d s.\n", kWaitMs / 1000);
    else
        std::printf("Choose one with: vantry-host profile %s Host=ADDRESS Port=PORT DeviceNumber=N\n", progId.c_str());
}

// at(0) is the PROGID word, which the command's argument list requires.
void Run(const ParsedOptions &options) {
    const std::string &progId = options.arguments_.at(0);
    if (options.has("discover")) {
        if (options.arguments_.size() > 1) throw UsageError("--discover takes no NAME=VALUE");
        Discover(progId);
        return;
    }
    const auto description = CameraDriverDescription(progId);
    if (!description)
        throw HostError("the camera driver " + progId + " is not registered (see vantry-host drivers)");
    const std::vector<DriverSetting> &known = KnownDriverSettings(progId);
    const std::vector<std::string> words(options.arguments_.begin() + 1, options.arguments_.end());
    // All the words are checked before the first write, so a bad word stores nothing; a registry
    // error partway through leaves the writes before it stored.
    for (const auto &[name, value] : Assignments(progId, words, known, StoredDriverValues(progId))) {
        const long status = WriteDriverValue(progId, name, value);
        if (status != 0) throw HostError("cannot store " + name + " for " + progId + " (registry error " +
                                         std::to_string(status) + ")");
    }

    // Read again after the writes, so the listing shows what the profile now holds.
    const Stored stored = StoredDriverValues(progId);
    std::printf("# %s%s\n", progId.c_str(), description->empty() ? "" : (": " + *description).c_str());
    for (const DriverSetting &setting : known) {
        const std::string *value = Find(stored, setting.name);
        std::string comment = setting.meaning;
        // An empty fallback is shown as "(default empty)".
        comment += *setting.fallback ? std::string(" (default ") + setting.fallback + ")" : " (default empty)";
        if (!value) comment += ", not set";
        // An unset setting shows its fallback as its value, followed by ", not set".
        PrintLine(std::string(setting.name) + "=" + (value ? *value : setting.fallback), comment);
    }
    // Names stored in the profile that the known list lacks are listed after it, matched
    // case-insensitively.
    for (const auto &[name, value] : stored) {
        bool isKnown = false;
        for (const DriverSetting &setting : known) isKnown = isKnown || strcasecmp(setting.name, name.c_str()) == 0;
        if (!isKnown) PrintLine(name + "=" + value, "kept by the driver");
    }
}

}  // namespace

// Built once, on the first call, and the same object is returned on every later call.
const Command &ProfileCommand() {
    static const Command command{
        "profile",
        "show or set a camera driver's settings (its driver profile) without its setup dialog",
        "PROGID [NAME=VALUE]... | PROGID --discover",
        {{"discover", nullptr, "list the Alpaca cameras that answer discovery (VantryAlpaca.Camera)"}},
        "Without NAME=VALUE, shows every setting the driver reads, as NAME=VALUE with its\n"
        "meaning and default. With them, checks each one (an unknown name or a value out\n"
        "of range is refused and nothing is stored), stores them and shows the result.\n"
        "The driver reads its profile when it connects: the next command uses the new\n"
        "values. For example:\n"
        "  vantry-host profile VantryIndi.Camera Host=192.168.1.20 Port=7624 \"Device=CCD Simulator\"\n"
        "  vantry-host profile VantrySim.Camera HasShutter=False\n"
        "With --discover (Alpaca cameras), lists the cameras whose servers answer the\n"
        "discovery broadcast on the local networks (UDP port 32227), with their server,\n"
        "device number and name:\n"
        "  vantry-host profile VantryAlpaca.Camera --discover",
        nullptr,
        {{"PROGID", "the driver, as vantry-host drivers lists it"},
         {"NAME=VALUE", "a setting to store", false, true}},
        &Run,
    };
    return command;
}

}  // namespace host
