// The library's plain exports, by name and at their ordinals.
#include <cstring>
#include <new>

#include "platform/library.h"
#include "boundary.h"
#include "vantry/cam_api.h"

extern "C" {

BOOL WINAPI DllMain(void *, DWORD, void *) { return TRUE; }

int CamAPIGetDisplayName(char *buffer, int size) {
    // A buffer without room even for the terminating zero receives nothing.
    if (!buffer || size < 1) return 0;
    const char name[] = VANTRY_DISPLAY_NAME;
    size_t length = std::strlen(name);
    if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return 0;
}

int CamAPIGetDeviceId(int32_t *id) {
    if (id) *id = VANTRY_DEVICE_ID;
    return 0;
}

CCamAPIDll *AllocObject() {
    return NoThrow<CCamAPIDll *>(nullptr, [] { return new CCamAPIDll(); });
}

}  // extern "C"

EXPORT_ORDINAL(20, DllMain);
EXPORT_ORDINAL(21, CamAPIGetDisplayName);
EXPORT_ORDINAL(22, CamAPIGetDeviceId);
EXPORT_ORDINAL(24, AllocObject);
