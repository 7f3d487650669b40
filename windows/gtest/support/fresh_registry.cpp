// A fresh registry per test on Windows.
//
// HKEY_CURRENT_USER is redirected (RegOverridePredefKey, process-wide) to a
// new, empty key under the user's real key
// Software\VantryTestRegistries\<process id>, so that the plug-in's settings
// never meet a user's, another test's, or another test program's running
// beside this one; every program deletes its keys when it ends
// (FreeTestRegistries).
//
// HKEY_CLASSES_ROOT cannot be redirected so: the component library looks
// class names up in the machine's own key whatever the process's
// redirection. The class names the fakes register there are removed
// instead: every key the classes root did not have when the program started
// is deleted before each test. Programs that register classes therefore
// must not run at the same time (CMakeLists.txt gives them one lock).
#include "test_environment.h"

#include <set>
#include <string>

#include "fresh_registry.h"

namespace fake {

namespace {

constexpr char kScratchParent[] = "Software\\VantryTestRegistries";

struct Scratch {
    platform::UniqueRegKey root;  // the real HKCU\Software\VantryTestRegistries\<pid>
    std::string rootPath;
    platform::UniqueRegKey user;  // what HKEY_CURRENT_USER stands for now
    int next = 0;
    std::set<std::string> classesAtStart;
};

Scratch &State() {
    static Scratch scratch;
    return scratch;
}

platform::UniqueRegKey CreateEmpty(HKEY parent, const std::string &name) {
    RegDeleteTreeA(parent, name.c_str());
    platform::UniqueRegKey key;
    if (RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        ADD_FAILURE() << "cannot create the scratch registry key " << name;
    return key;
}

std::set<std::string> ClassNames() {
    std::set<std::string> names;
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        LONG status = RegEnumKeyExA(HKEY_CLASSES_ROOT, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_SUCCESS) names.insert(std::string(name, length));
    }
    return names;
}

void RemoveRegisteredClasses(const std::set<std::string> &keep) {
    for (const std::string &name : ClassNames())
        if (!keep.count(name)) RegDeleteTreeA(HKEY_CLASSES_ROOT, name.c_str());
}

}  // namespace

void UseFreshRegistry() {
    Scratch &s = State();
    if (!s.root) {
        // Opened before the first redirection: the user's real key.
        s.rootPath = std::string(kScratchParent) + "\\" + std::to_string(GetCurrentProcessId());
        s.root = CreateEmpty(HKEY_CURRENT_USER, s.rootPath);
        if (!s.root) return;
        s.classesAtStart = ClassNames();
    }
    RemoveRegisteredClasses(s.classesAtStart);
    platform::UniqueRegKey user = CreateEmpty(s.root.get(), std::to_string(s.next++));
    if (!user) return;
    if (RegOverridePredefKey(HKEY_CURRENT_USER, user.get()) != ERROR_SUCCESS)
        ADD_FAILURE() << "cannot redirect HKEY_CURRENT_USER";
    s.user = std::move(user);
}

void FreeTestRegistries() {
    Scratch &s = State();
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    s.user.reset();
    if (!s.root) return;
    RemoveRegisteredClasses(s.classesAtStart);
    s.root.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, s.rootPath.c_str());
}

}  // namespace fake
