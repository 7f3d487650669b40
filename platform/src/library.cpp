// Shared libraries through the dynamic loader. A module handle is the
// loader's own handle, so FreeLibrary is a plain dlclose and every reference
// LoadLibraryA hands out is one the loader counts.
#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace {

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

// The path with symbolic links and relative parts resolved; the path as
// given when it cannot be resolved (it no longer exists, say).
std::string absolutePath(const std::string &path) {
    std::unique_ptr<char, FreeDeleter> resolved(realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : path;
}

std::string programPath() { return absolutePath("/proc/self/exe"); }

std::string parentFolder(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseName(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isRegularFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The loader's record of the module that contains `address`, or null.
link_map *mapContaining(const void *address) {
    Dl_info info{};
    link_map *map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP)) return nullptr;
    return map;
}

link_map *mapOfHandle(void *handle) {
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

// The program itself is recorded under an empty name.
bool isProgram(const link_map *map) { return !map->l_name || map->l_name[0] == '\0'; }

std::string pathOfMap(const link_map *map) {
    return isProgram(map) ? programPath() : absolutePath(map->l_name);
}

// The file names a bare library name stands for, in the order they are tried.
std::vector<std::string> fileNamesFor(const std::string &name) {
    if (endsWith(name, ".so")) return {name};
    return {"lib" + name + ".so", name + ".so"};
}

void *openLibrary(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void *loadByName(const std::string &name, const void *caller) {
    if (name.find('/') != std::string::npos) return openLibrary(name);

    const std::vector<std::string> files = fileNamesFor(name);
    std::vector<std::string> folders;
    if (const link_map *map = mapContaining(caller)) folders.push_back(parentFolder(pathOfMap(map)));
    std::string programFolder = parentFolder(programPath());
    if (folders.empty() || folders.front() != programFolder) folders.push_back(programFolder);

    for (const std::string &folder : folders) {
        if (folder.empty()) continue;
        for (const std::string &file : files) {
            std::string path = folder + "/" + file;
            // The first file found is the one meant: if it fails to load,
            // a namesake further down the search is not a substitute.
            if (isRegularFile(path)) return openLibrary(path);
        }
    }
    for (const std::string &file : files)
        if (void *handle = openLibrary(file)) return handle;
    return nullptr;
}

// A new reference to a module that is loaded already, or null.
void *reopen(const link_map *map) {
    if (isProgram(map)) return dlopen(nullptr, RTLD_LAZY);
    return dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
}

void *handleFromAddress(const void *address) {
    const link_map *map = mapContaining(address);
    return map ? reopen(map) : nullptr;
}

struct NameSearch {
    std::string wanted;                  // a path (with a slash) or a file name
    std::vector<std::string> fileNames;  // the file names a bare name stands for
    std::string found;
};

int matchLoadedModule(dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<NameSearch *>(data);
    if (!info->dlpi_name || info->dlpi_name[0] == '\0') return 0;
    std::string loaded = info->dlpi_name;
    bool match = false;
    if (search->wanted.find('/') != std::string::npos) {
        match = absolutePath(loaded) == absolutePath(search->wanted);
    } else {
        std::string file = baseName(loaded);
        for (const std::string &candidate : search->fileNames) match = match || file == candidate;
    }
    if (match) search->found = loaded;
    return match ? 1 : 0;
}

void *handleFromName(const char *name) {
    NameSearch search{name, fileNamesFor(name), {}};
    dl_iterate_phdr(matchLoadedModule, &search);
    // Not opened during the walk: the walk holds a lock of the loader.
    return search.found.empty() ? nullptr : dlopen(search.found.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

// Whether a symbol that dlsym found belongs to the module itself: dlsym also
// searches a module's dependencies, but an entry of a module is only what
// that module defines.
bool definedIn(void *handle, const void *address) {
    const link_map *own = mapOfHandle(handle);
    return own && mapContaining(address) == own;
}

}  // namespace

PLATFORM_EXTERN_C HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    // One byte back from the return address is still inside the call, even
    // when the call is the last instruction of the calling function. A caller
    // that tail-jumps here leaves no return address of its own: the search
    // then starts beside the function that called it.
    const void *caller = static_cast<const char *>(__builtin_return_address(0)) - 1;
    if (!lpLibFileName || lpLibFileName[0] == '\0') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void *handle = loadByName(lpLibFileName, caller);
    if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(handle);
}

PLATFORM_EXTERN_C FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!hModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const bool byOrdinal = IS_INTRESOURCE(lpProcName);
    const WORD ordinal = static_cast<WORD>(reinterpret_cast<uintptr_t>(lpProcName));
    if (byOrdinal && ordinal == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const std::string symbol =
        byOrdinal ? PLATFORM_ORDINAL_SYMBOL_PREFIX + std::to_string(ordinal) : std::string(lpProcName);
    void *address = dlsym(hModule, symbol.c_str());
    if (!address || !definedIn(hModule, address)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // An ordinal's symbol is a variable that holds the entry's address.
    if (byOrdinal) address = *static_cast<void *const *>(address);
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

PLATFORM_EXTERN_C BOOL FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule || dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_EXTERN_C BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule) {
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    void *handle = nullptr;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
        handle = handleFromAddress(lpModuleName);
    else if (!lpModuleName)
        handle = dlopen(nullptr, RTLD_LAZY);
    else
        handle = handleFromName(lpModuleName);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The module stays loaded through the reference its loader holds.
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(handle);
    *phModule = static_cast<HMODULE>(handle);
    return TRUE;
}

PLATFORM_EXTERN_C DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::string path;
    if (!hModule) {
        path = programPath();
    } else {
        const link_map *map = mapOfHandle(hModule);
        if (!map) {
            SetLastError(ERROR_INVALID_HANDLE);
            lpFilename[0] = '\0';
            return 0;
        }
        path = pathOfMap(map);
    }
    if (path.size() < nSize) {
        std::memcpy(lpFilename, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}
