// A library in a folder of its own that loads libraries by bare name, the
// way a plug-in loads the libraries it ships beside itself.
#include "platform/library.h"
#include "platform/sync.h"

namespace {
DWORD lastError = 0;
}

// Using the result after the call keeps it a real call: a tail jump would
// leave no trace of this library on the stack, and the search would start
// beside whoever called this function.
extern "C" PLATFORM_API HMODULE loader_lib_load(const char *name) {
    HMODULE module = LoadLibraryA(name);
    lastError = module ? 0 : GetLastError();
    return module;
}

extern "C" PLATFORM_API DWORD loader_lib_last_error() { return lastError; }
