// Loading libraries by bare name, entries by name and ordinal, module paths,
// and that a freed library really unloads (its static objects destroyed).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/library.h"

using platform::UniqueLibrary;

namespace {

// Built beside this test program as libplatform_test_ordinal.so.
constexpr const char *kOrdinalLib = "platform_test_ordinal";

std::string binDir() {
    const char *dir = std::getenv("VANTRY_BIN_DIR");
    return dir ? dir : "";
}

std::string realPath(const std::string &path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? resolved.get() : "";
}

std::string moduleFileName(HMODULE module) {
    char buffer[PATH_MAX + 1];
    DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
    return std::string(buffer, n);
}

template <typename F>
F entry(HMODULE module, LPCSTR name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

bool ordinalLibLoaded() {
    HMODULE module = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, kOrdinalLib, &module) == TRUE;
}

TEST(LoadLibrary, FindsBareNameBesideTheProgram) {
    ASSERT_FALSE(binDir().empty()) << "VANTRY_BIN_DIR is not set";
    UniqueLibrary lib(LoadLibraryA(kOrdinalLib));
    ASSERT_TRUE(lib);
    EXPECT_EQ(moduleFileName(lib.get()), realPath(binDir() + "/libplatform_test_ordinal.so"));
}

TEST(LoadLibrary, AcceptsFileNamesAndPaths) {
    // A name ending in .so is not suffixed again; one with a slash is used as
    // it stands.
    for (std::string name : {std::string("libplatform_test_ordinal.so"), binDir() + "/libplatform_test_ordinal.so"}) {
        SCOPED_TRACE(name);
        UniqueLibrary lib(LoadLibraryA(name.c_str()));
        ASSERT_TRUE(lib);
        EXPECT_EQ(entry<int (*)()>(lib.get(), "ordinal_lib_fifty")(), 50);
    }
}

TEST(LoadLibrary, MissingLibrariesFail) {
    for (std::string name : {std::string("platform_test_no_such_library"), std::string("no_such_library.so"),
                             binDir() + "/libplatform_test_no_such_library.so", std::string("")}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
}

TEST(LoadLibrary, FindsBareNameBesideTheCallingModule) {
    // The sibling lives only in the loader's folder, named without "lib".
    EXPECT_EQ(LoadLibraryA("platform_test_sibling"), nullptr) << "found although not beside this program";

    UniqueLibrary loader(LoadLibraryA((binDir() + "/library_test_plugins/libplatform_test_loader.so").c_str()));
    ASSERT_TRUE(loader);
    auto load = entry<HMODULE (*)(const char *)>(loader.get(), "loader_lib_load");
    ASSERT_NE(load, nullptr);
    UniqueLibrary sibling(load("platform_test_sibling"));
    ASSERT_TRUE(sibling);
    EXPECT_EQ(entry<int (*)()>(sibling.get(), "sibling_lib_answer")(), 42);
    EXPECT_EQ(moduleFileName(sibling.get()), realPath(binDir() + "/library_test_plugins/platform_test_sibling.so"));
}

TEST(GetProcAddress, FindsEntriesByNameAndOrdinal) {
    UniqueLibrary lib(LoadLibraryA(kOrdinalLib));
    ASSERT_TRUE(lib);
    struct Case {
        LPCSTR name;
        int expected;
    } cases[] = {
        {"ordinal_lib_fifty", 50},
        {"ordinal_lib_seven", 7},
        {MAKEINTRESOURCEA(50), 50},
        {MAKEINTRESOURCEA(7), 7},
    };
    for (const Case &c : cases) {
        auto fn = entry<int (*)()>(lib.get(), c.name);
        ASSERT_NE(fn, nullptr) << c.expected;
        EXPECT_EQ(fn(), c.expected);
    }
}

TEST(GetProcAddress, MissingEntriesFail) {
    UniqueLibrary lib(LoadLibraryA(kOrdinalLib));
    ASSERT_TRUE(lib);
    struct Case {
        const char *what;
        HMODULE module;
        LPCSTR name;
        DWORD error;
    } cases[] = {
        {"unknown name", lib.get(), "ordinal_lib_missing", ERROR_PROC_NOT_FOUND},
        {"unexported ordinal", lib.get(), MAKEINTRESOURCEA(8), ERROR_PROC_NOT_FOUND},
        {"ordinal zero", lib.get(), MAKEINTRESOURCEA(0), ERROR_PROC_NOT_FOUND},
        // Found by the loader in a dependency, but not an entry of this library.
        {"dependency's symbol", lib.get(), "malloc", ERROR_PROC_NOT_FOUND},
        {"null module", nullptr, "ordinal_lib_fifty", ERROR_INVALID_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(c.module, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(FreeLibrary, StaticObjectsLiveFromLoadToLastFree) {
    ASSERT_FALSE(ordinalLibLoaded());
    int destroyed = 0;
    HMODULE first = LoadLibraryA(kOrdinalLib);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(entry<bool (*)()>(first, "ordinal_lib_constructed")());
    entry<void (*)(int *)>(first, "ordinal_lib_watch")(&destroyed);

    HMODULE second = LoadLibraryA(kOrdinalLib);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(destroyed, 0) << "unloaded while a reference remained";
    EXPECT_TRUE(ordinalLibLoaded());

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(ordinalLibLoaded());

    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(GetModuleHandleEx, FromAddressCountsReferencesAsAsked) {
    int destroyed = 0;
    UniqueLibrary lib(LoadLibraryA(kOrdinalLib));
    ASSERT_TRUE(lib);
    entry<void (*)(int *)>(lib.get(), "ordinal_lib_watch")(&destroyed);
    auto inside = reinterpret_cast<LPCSTR>(GetProcAddress(lib.get(), "ordinal_lib_seven"));

    HMODULE uncounted = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, inside, &uncounted));
    EXPECT_EQ(uncounted, lib.get());

    HMODULE counted = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, inside, &counted));
    EXPECT_EQ(counted, lib.get());

    lib.reset();
    EXPECT_EQ(destroyed, 0) << "the counted handle should keep the library loaded";
    EXPECT_TRUE(FreeLibrary(counted));
    EXPECT_EQ(destroyed, 1) << "the uncounted handle should not keep the library loaded";
}

TEST(GetModuleHandleEx, ResolvesTheProgramAndRejectsBadArguments) {
    static int anchor;
    HMODULE program = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&anchor), &program));
    EXPECT_EQ(moduleFileName(program), realPath("/proc/self/exe"));

    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, kOrdinalLib, &program))
        << "the library is not loaded";
    EXPECT_EQ(program, nullptr);
    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&anchor),
                                    nullptr));
}

TEST(GetModuleFileName, NullModuleIsTheProgram) {
    EXPECT_EQ(moduleFileName(nullptr), realPath("/proc/self/exe"));
}

TEST(GetModuleFileName, TruncatesToTheBuffer) {
    UniqueLibrary lib(LoadLibraryA(kOrdinalLib));
    ASSERT_TRUE(lib);
    const std::string full = moduleFileName(lib.get());
    ASSERT_FALSE(full.empty());
    const DWORD len = static_cast<DWORD>(full.size());
    struct Case {
        DWORD size;
        DWORD returned;
        std::string text;
        bool truncated;
    } cases[] = {
        {len + 1, len, full, false},  // exactly fits with its terminator
        {len, len, full.substr(0, len - 1), true},
        {5, 5, full.substr(0, 4), true},
        {1, 1, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string buffer(c.size + 8, '#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameA(lib.get(), buffer.data(), c.size), c.returned);
        EXPECT_EQ(std::string(buffer.c_str()), c.text);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
        EXPECT_EQ(GetLastError(), c.truncated ? static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) : 0u);
    }
}

}  // namespace
