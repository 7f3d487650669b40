#include "registry_snapshot.h"

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"

namespace fake {

namespace {

void DumpValues(HKEY key, const std::string &path, std::string &out) {
    for (DWORD i = 0;; ++i) {
        char name[1024];
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        std::vector<BYTE> data(4096);
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS status = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            data.resize(size);
            nameSize = sizeof name;
            status = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data.data(), &size);
        }
        if (status != ERROR_SUCCESS) return;
        out += path + " : " + std::string(name, nameSize) + " type " + std::to_string(type) + " =";
        for (DWORD b = 0; b < size; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", data[b]);
            out += hex;
        }
        out += "\n";
    }
}

void DumpKey(HKEY key, const std::string &path, std::string &out) {
    out += path + "\n";
    DumpValues(key, path, out);
    for (DWORD i = 0;; ++i) {
        char name[1024];
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return;
        platform::UniqueRegKey child;
        std::string childName(name, nameSize);
        if (RegOpenKeyExA(key, childName.c_str(), 0, KEY_READ, child.put()) != ERROR_SUCCESS) {
            out += path + "\\" + childName + " (cannot open)\n";
            continue;
        }
        DumpKey(child.get(), path + "\\" + childName, out);
    }
}

}  // namespace

std::string RegistrySnapshot() {
    std::string out;
    DumpKey(HKEY_CURRENT_USER, "HKCU", out);
    DumpKey(HKEY_LOCAL_MACHINE, "HKLM", out);
    return out;
}

}  // namespace fake
