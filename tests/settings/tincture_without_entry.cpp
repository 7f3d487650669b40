// A library under the colour enabler's file name that has TinctureCCD by
// name and at another ordinal, but nothing at ordinal 50: the plug-in binds
// by ordinal 50 alone, so it must find no entry here and call nothing.
#include "platform/library.h"

extern "C" {
PLATFORM_API int tincture_calls_by_name = 0;
PLATFORM_API int TinctureCCD(int) {
    ++tincture_calls_by_name;
    return 0;
}
}

EXPORT_ORDINAL(51, TinctureCCD);
