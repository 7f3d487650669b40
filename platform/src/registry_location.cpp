#include "platform/registry_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace platform::registry {

namespace {

const char *nonEmptyEnv(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

std::string homeFolder() {
    if (const char *home = nonEmptyEnv("HOME")) return home;
    // Services may run without HOME; the password database still knows it.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return ".";
}

}  // namespace

std::string storePath() {
    if (const char *explicitPath = nonEmptyEnv("PLATFORM_REGISTRY")) return explicitPath;
    std::string config;
    // The base-directory convention ignores a relative XDG_CONFIG_HOME.
    const char *xdg = nonEmptyEnv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        config = xdg;
    else
        config = homeFolder() + "/.config";
    return config + "/vantry/registry.sqlite3";
}

void prepareFolder(const std::string &storePath) {
    std::filesystem::path folder = std::filesystem::path(storePath).parent_path();
    if (folder.empty()) return;
    std::error_code ignored;  // opening the store reports what went wrong
    std::filesystem::create_directories(folder, ignored);
}

}  // namespace platform::registry
