// regsvr: registers (or unregisters) the classes of an in-process server by
// calling its DllRegisterServer (or DllUnregisterServer).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/com.h"
#include "platform/library.h"

namespace {

enum ExitCode {
    kSucceeded = 0,
    kComFailed = 1,
    kUsageError = 2,
    kLoadFailed = 3,
    kEntryMissing = 4,
    kEntryFailed = 5,
};

const char kUsage[] =
    "Usage: regsvr [/u] [/s] <library path>\n"
    "Calls DllRegisterServer of an in-process server library.\n"
    "  /u          call DllUnregisterServer instead\n"
    "  /s          silent: print no result\n"
    "  -h, --help  show this text\n"
    "Options may also be written -u and -s; \"--\" ends the options.\n"
    "Exit status: 0 success, 1 COM could not be initialised, 2 usage error,\n"
    "3 the library does not load, 4 the entry is missing, 5 the entry failed.\n";

struct Options {
    bool unregister = false;
    bool silent = false;
    std::string library;
};

bool isOption(const std::string &arg, char letter) {
    return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
           (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

// The system's text for a status, without its line end; empty when it has
// none.
std::string messageText(DWORD code) {
    LPSTR text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = (n && text) ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

std::string describe(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    std::string text = messageText(static_cast<DWORD>(hr));
    return text.empty() ? std::string(code) : std::string(code) + " (" + text + ")";
}

HRESULT fromWin32(DWORD error) {
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// A library named without a folder that exists in the working folder is
// the one meant, as it would be for the original tool; otherwise the name
// goes through the usual library search.
std::string libraryToLoad(const std::string &name) {
    if (name.find('/') == std::string::npos && access(name.c_str(), F_OK) == 0) return "./" + name;
    return name;
}

int run(const Options &options) {
    auto report = [&](FILE *to, const std::string &line) {
        if (!options.silent) std::fprintf(to, "%s\n", line.c_str());
    };
    const char *entryName = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";

    platform::ComInit com;
    if (FAILED(com.status())) {
        report(stderr, "regsvr: COM could not be initialised: " + describe(com.status()));
        return kComFailed;
    }

    dlerror();  // so that a failure below reports its own cause
    platform::UniqueLibrary library(LoadLibraryA(libraryToLoad(options.library).c_str()));
    if (!library) {
        std::string line = "The module \"" + options.library + "\" failed to load: " + describe(fromWin32(GetLastError()));
        // The loader's own words name the missing file or symbol.
        if (const char *detail = dlerror()) line += std::string(": ") + detail;
        report(stderr, line);
        return kLoadFailed;
    }

    auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library.get(), entryName));
    if (!entry) {
        report(stderr, "The module \"" + options.library + "\" was loaded, but the entry point " + entryName +
                           " was not found.");
        return kEntryMissing;
    }

    HRESULT hr = entry();
    if (FAILED(hr)) {
        report(stderr, std::string(entryName) + " in " + options.library + " failed with error " + describe(hr) + ".");
        return kEntryFailed;
    }
    report(stdout, std::string(entryName) + " in " + options.library + " succeeded.");
    return kSucceeded;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    bool optionsEnded = false;
    bool haveLibrary = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnded && (arg == "-h" || arg == "--help" || arg == "/?")) {
            std::fputs(kUsage, stdout);
            return kSucceeded;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && isOption(arg, 'u')) {
            options.unregister = true;
        } else if (!optionsEnded && isOption(arg, 's')) {
            options.silent = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "regsvr: unknown option %s\n%s", arg.c_str(), kUsage);
            return kUsageError;
        } else if (haveLibrary) {
            std::fprintf(stderr, "regsvr: only one library may be given\n%s", kUsage);
            return kUsageError;
        } else {
            options.library = arg;
            haveLibrary = true;
        }
    }
    if (!haveLibrary || options.library.empty()) {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    return run(options);
}
