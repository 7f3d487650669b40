// Where this process's registry store lives (the host keeps its slot locks
// beside it).
#pragma once

#include <string>

namespace platform::registry {

// $PLATFORM_REGISTRY when set, else $XDG_CONFIG_HOME/vantry/registry.sqlite3,
// else ~/.config/vantry/registry.sqlite3. Read afresh on every call, because
// tests point the process at another store between cases.
std::string storePath();

// Creates the folder that will hold the store, when it is missing.
void prepareFolder(const std::string &storePath);

}  // namespace platform::registry
