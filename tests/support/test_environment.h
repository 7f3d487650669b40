// Per-test surroundings: a registry of its own (a fresh SQLite file named
// after the test) and an initialised component model on the test's thread.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/com.h"

namespace fake {

// Points PLATFORM_REGISTRY at a new, empty store for the current test.
void UseFreshRegistry();

// Registry helpers for checks and set-up (HKEY_CURRENT_USER unless given).
void WriteString(const std::string &path, const char *name, const std::string &value, bool terminated = true,
                 HKEY root = HKEY_CURRENT_USER);
void WriteDword(const std::string &path, const char *name, DWORD value, HKEY root = HKEY_CURRENT_USER);
void WriteBytes(const std::string &path, const char *name, DWORD type, const void *data, DWORD size,
                HKEY root = HKEY_CURRENT_USER);
bool KeyExists(const std::string &path, HKEY root = HKEY_CURRENT_USER);
// The value's bytes and type, or nullopt-like: found false.
struct StoredValue {
    bool found = false;
    DWORD type = 0;
    std::string bytes;
};
StoredValue ReadValue(const std::string &path, const char *name, HKEY root = HKEY_CURRENT_USER);
DWORD ReadDword(const std::string &path, const char *name, HKEY root = HKEY_CURRENT_USER);

// The registry is switched in the constructor, so that members of derived
// fixtures (registrations of fakes) already write to the test's own store.
class ComTest : public ::testing::Test {
protected:
    ComTest() { UseFreshRegistry(); }
    platform::ComInit com_;
};

}  // namespace fake
