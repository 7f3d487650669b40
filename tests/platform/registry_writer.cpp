// A second process for the registry tests, using the store that
// PLATFORM_REGISTRY names.
//   registry_writer write <key> <prefix> <count> [--kill]
//       under HKEY_CURRENT_USER\<key>, one call each: <prefix><i> = DWORD i;
//       with --kill, dies by SIGKILL right after, closing nothing.
//   registry_writer read <key> <name>
//       prints the REG_SZ value (up to any terminator); exit 3 if missing.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"

namespace {

int fail(const char *what, LSTATUS status) {
    std::fprintf(stderr, "registry_writer: %s failed with %ld\n", what, static_cast<long>(status));
    return 1;
}

int write(const char *key, const std::string &prefix, int count, bool kill) {
    platform::UniqueRegKey hkey;
    if (LSTATUS s = RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    hkey.put(), nullptr);
        s != ERROR_SUCCESS)
        return fail("RegCreateKeyExA", s);
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        const DWORD data = static_cast<DWORD>(i);
        if (LSTATUS s = RegSetValueExA(hkey.get(), name.c_str(), 0, REG_DWORD,
                                       reinterpret_cast<const BYTE *>(&data), sizeof data);
            s != ERROR_SUCCESS)
            return fail("RegSetValueExA", s);
    }
    if (kill) std::raise(SIGKILL);
    return 0;
}

int read(const char *key, const char *name) {
    platform::UniqueRegKey hkey;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, hkey.put()) != ERROR_SUCCESS) return 3;
    DWORD size = 0;
    if (RegQueryValueExA(hkey.get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return 3;
    std::vector<char> data(size + 1, '\0');
    if (LSTATUS s = RegQueryValueExA(hkey.get(), name, nullptr, nullptr,
                                     reinterpret_cast<BYTE *>(data.data()), &size);
        s != ERROR_SUCCESS)
        return fail("RegQueryValueExA", s);
    std::fputs(data.data(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2], argv[3], std::atoi(argv[4]), argc >= 6 && std::strcmp(argv[5], "--kill") == 0);
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) return read(argv[2], argv[3]);
    std::fprintf(stderr, "usage: registry_writer write <key> <prefix> <count> [--kill]\n"
                         "       registry_writer read <key> <name>\n");
    return 2;
}
