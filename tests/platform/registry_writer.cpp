// A second process for the registry tests, using the store that
// PLATFORM_REGISTRY names.
//   registry_writer write <key> <prefix> <count> [--kill]
//       under HKEY_CURRENT_USER\<key>, one call each: <prefix><i> = DWORD i;
//       with --kill, dies by SIGKILL right after, closing nothing.
//   registry_writer read <key> <name>
//       prints the REG_SZ value (up to any terminator); exit 3 if missing.
//   registry_writer probe <key> <name>
//       what a reader of the plug-in's settings meets, one line each:
//       "create <status>" (of the existing key, as the plug-in opens it),
//       "read <status> <text>", "same <status>" (writes the text it read),
//       "change <status>", "newkey <status>", "problem <description>".
//   registry_writer loop <key> <first>
//       writes without end from index <first> on and prints each index once
//       its call has returned success (see loopValue); for the kill test.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/platform.h"
#include "platform/registry.h"
#include "registry_loop.h"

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

std::string queryText(HKEY key, const char *name, LSTATUS &status) {
    DWORD size = 0;
    status = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) return {};
    std::string text(size, '\0');
    status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(text.data()), &size);
    return text;
}

LSTATUS setText(HKEY key, const char *name, const std::string &text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.data()),
                          static_cast<DWORD>(text.size()));
}

int probe(const char *key, const char *name) {
    platform::UniqueRegKey hkey;
    std::printf("create %ld\n", static_cast<long>(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                                 nullptr, hkey.put(), nullptr)));
    LSTATUS status;
    const std::string text = queryText(hkey.get(), name, status);
    std::printf("read %ld %s\n", static_cast<long>(status), text.c_str());
    std::printf("same %ld\n", static_cast<long>(setText(hkey.get(), name, text)));
    std::printf("change %ld\n", static_cast<long>(setText(hkey.get(), name, text + " changed")));
    platform::UniqueRegKey sub;
    std::printf("newkey %ld\n", static_cast<long>(RegCreateKeyExA(hkey.get(), "New", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                                 nullptr, sub.put(), nullptr)));
    char problem[1024];
    PlatformDescribeRegistryProblem(problem, sizeof problem);
    std::printf("problem %s\n", problem);
    return 0;
}

// Each acknowledgement goes out in one write(2), so that a kill never
// leaves half of one in the pipe.
int loop(const char *key, long first) {
    platform::UniqueRegKey hkey;
    if (LSTATUS s = RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, hkey.put(),
                                    nullptr);
        s != ERROR_SUCCESS)
        return fail("RegCreateKeyExA", s);
    for (long i = first;; ++i) {
        const vantry_test::LoopStep step = vantry_test::loopStep(i);
        LSTATUS s;
        if (step.createsKey) {
            platform::UniqueRegKey sub;
            s = RegCreateKeyExA(hkey.get(), step.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(),
                                nullptr);
        } else {
            s = RegSetValueExA(hkey.get(), step.name.c_str(), 0, REG_BINARY, step.data.data(),
                               static_cast<DWORD>(step.data.size()));
        }
        if (s != ERROR_SUCCESS) return fail("loop step", s);
        const std::string line = std::to_string(i) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2], argv[3], std::atoi(argv[4]), argc >= 6 && std::strcmp(argv[5], "--kill") == 0);
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) return read(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "probe") == 0) return probe(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "loop") == 0) return loop(argv[2], std::atol(argv[3]));
    std::fprintf(stderr, "usage: registry_writer write <key> <prefix> <count> [--kill]\n"
                         "       registry_writer read <key> <name>\n"
                         "       registry_writer probe <key> <name>\n"
                         "       registry_writer loop <key> <first>\n");
    return 2;
}
