/*
 * Finds the camera drivers registered on the machine and checks whether a driver's library can
 * serve it. Each ProgID is a subkey of the camera-driver key. Its library is found through
 * HKEY_CLASSES_ROOT, by going from the ProgID to its CLSID and from the CLSID to its
 * InprocServer32 path. DriverProblem combines this lookup with a trial load of the library, and
 * returns a readable reason or nothing when the driver looks usable.
 */
#include "driver_registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "registry.h"
#include "platform/raii.h"

namespace host {

namespace {

constexpr const char kCameraDrivers[] = "Software\\ASCOM\\Camera Drivers";

std::vector<std::string> SubkeyNames(HKEY root, const char *path) {
    std::vector<std::string> names;
    platform::UniqueRegKey key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // The size is reset on each pass because RegEnumKeyExA replaces it with the length of the
        // name it returns.
        DWORD size = sizeof name;
        // Any failure, including running out of subkeys, ends the list; a missing key gives an
        // empty one.
        if (RegEnumKeyExA(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    return names;
}

}  // namespace

std::vector<RegisteredDriver> RegisteredCameraDrivers() {
    std::vector<RegisteredDriver> drivers;
    for (const std::string &progId : SubkeyNames(HKEY_LOCAL_MACHINE, kCameraDrivers)) {
        // A driver with no description or no library is still listed, with empty text for whatever
        // is missing.
        RegisteredDriver driver{progId, CameraDriverDescription(progId).value_or(""),
                                DriverLibrary(progId).value_or("")};
        drivers.push_back(std::move(driver));
    }
    // Sorted by ProgID in plain byte order, so upper and lower case sort apart.
    std::sort(drivers.begin(), drivers.end(),
              [](const RegisteredDriver &a, const RegisteredDriver &b) { return a.progId < b.progId; });
    return drivers;
}

std::optional<std::string> DriverLibrary(const std::string &progId) {
    // A backslash would make the lookup address a different registry key.
    if (progId.empty() || progId.find('\\') != std::string::npos) return std::nullopt;
    const auto clsid = ReadString(HKEY_CLASSES_ROOT, progId + "\\CLSID", nullptr);
    if (!clsid || clsid->empty()) return std::nullopt;
    auto path = ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + *clsid + "\\InprocServer32", nullptr);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

std::optional<std::string> LibraryProblem(const std::string &path) {
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be checked is reported as
    // missing.
    if (!std::filesystem::exists(path, error)) return path + ": no such file";
    // Loaded apart from anything else in the process and let go at once:
    // only whether it loads is wanted here.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *reason = dlerror();
        return std::string(reason ? reason : path + ": cannot be loaded");
    }
    // DllGetClassObject is the export through which an in-process COM server hands out its
    // classes.
    const bool serves = dlsym(library, "DllGetClassObject") != nullptr;
    dlclose(library);
    if (!serves) return path + ": not a driver library (it has no DllGetClassObject)";
    return std::nullopt;
}

std::optional<std::string> DriverProblem(const std::string &progId) {
    const auto library = DriverLibrary(progId);
    if (!library) return "no class is registered for " + progId + " (register its library with regsvr)";
    return LibraryProblem(*library);
}

}  // namespace host
