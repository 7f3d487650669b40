// A library that the library tests load at run time: entries by name and by
// ordinal, and a static object whose lifetime shows when the library is
// really loaded and unloaded.
#include "platform/library.h"

// A static local of an inline function has vague linkage; unless the
// library is built with -fno-gnu-unique, such an object is a unique symbol
// and pins the library in memory, so that FreeLibrary never unloads it.
inline int &loadCount() {
    static int count = 0;
    return count;
}

namespace {

bool constructed = false;
int *destructionCounter = nullptr;

struct LifetimeWitness {
    LifetimeWitness() { constructed = ++loadCount() > 0; }
    ~LifetimeWitness() {
        if (destructionCounter) ++*destructionCounter;
    }
};

LifetimeWitness witness;

}  // namespace

extern "C" {

PLATFORM_API int ordinal_lib_fifty() { return 50; }
PLATFORM_API int ordinal_lib_seven() { return 7; }
PLATFORM_API bool ordinal_lib_constructed() { return constructed; }
// The counter is raised when the library's static objects are destroyed.
PLATFORM_API void ordinal_lib_watch(int *counter) { destructionCounter = counter; }

}  // extern "C"

EXPORT_ORDINAL(50, ordinal_lib_fifty);
EXPORT_ORDINAL(7, ordinal_lib_seven);
