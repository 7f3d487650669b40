// Opening the file that holds the registry: telling a registry from any
// other file, making a new one, and bringing one made by an earlier version
// into a single self-contained file. A file that is not a registry is never
// changed.
#pragma once

#include <memory>
#include <string>

#include "registry_sqlite.h"

namespace platform::registry {

// Opens the store at `path`, creating it when the file is missing or empty.
// Throws StoreError when the file cannot be used.
std::unique_ptr<Database> openStore(const std::string &path);

// What the user should hear about a store error: the file, what is wrong
// with it, and what to do about it.
std::string describeStoreProblem(const std::string &path, const StoreError &error);

}  // namespace platform::registry
