// Lives beside the loader library only, under a name without the "lib"
// prefix.
#include "platform/types.h"

extern "C" PLATFORM_API int sibling_lib_answer() { return 42; }
