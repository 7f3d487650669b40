/* The camera object's virtual table as the Windows host numbers and calls
   it, for the C test hosts: each slot's signature, with the member
   convention of 32-bit Windows spelled out. */
#pragma once

#include <windows.h>
#include <stdint.h>

#if defined(__i386__)
/* On 32-bit x86 the host passes self in ECX; on x64 self is simply the first argument, so plain
   function pointers already match the host's calls. */
#define HOST_THISCALL __attribute__((thiscall))
/* Chooses between a decorated name for x86 and one for x64 according to the target being built. */
#define DECORATED(x86, x64) x86
#else
#define HOST_THISCALL
#define DECORATED(x86, x64) x64
#endif

/* Codes and constants the tests pass to the plug-in or expect back from it; for example, a link
   that fails returns CAM_ERR_NOT_LINKED, 215. */
enum { CAM_ERR_NOT_AVAILABLE = 206, CAM_ERR_NOT_LINKED = 215, ZZCAM2_ASCOM = 10000, PICTURE_LIGHT = 1 };

/* The virtual table's slots as the host numbers them. */
enum {
    /* These are indices into the table, not byte offsets: Slot scales them by the pointer size, so
       slot 9 lies at byte 36 on x86 and at byte 72 on x64. Slots 8, 18 to 20, 24, 25 and 27 to 30
       have no name here. */
    SLOT_DESTROY = 0, SLOT_GET_CAMERA_ID = 1, SLOT_SET_CAMERA_ID = 2, SLOT_GET_LINKED = 3, SLOT_SET_LINKED = 4,
    SLOT_GET_DISPLAY_NAME = 5, SLOT_GET_VERSION = 6, SLOT_GET_LINE_READOUT = 7, SLOT_ESTABLISH_LINK = 9,
    SLOT_DISCONNECT = 10, SLOT_GET_CHIP_SIZE = 11, SLOT_GET_NUM_BINS = 12, SLOT_GET_BIN_SIZE = 13,
    SLOT_SET_SUB_FRAME = 14, SLOT_MAKE_EXPOSURE_STATE = 15, SLOT_START_EXPOSURE = 16,
    SLOT_IS_EXPOSURE_COMPLETE = 17, SLOT_READOUT_IMAGE = 21, SLOT_REGULATE_TEMP = 22,
    SLOT_QUERY_TEMPERATURE = 23, SLOT_ACTIVATE_RELAYS = 26, SLOT_GET_FULL_DYNAMIC_RANGE = 31,
};

/* Slot 0 destroys the object, and bit 0 of flags also frees it; it returns the object pointer,
   which the Alpaca test compares with the object it passed in. */
typedef void *(HOST_THISCALL *DestroyFn)(void *self, unsigned int flags);
typedef int (HOST_THISCALL *GetIntFn)(void *self);
typedef void (HOST_THISCALL *SetIntFn)(void *self, int value);
typedef void (HOST_THISCALL *GetDisplayNameFn)(void *self, char *buffer, int size);
/* Every argument's type and order must match the host's exactly: under thiscall the callee pops
   its own arguments, so a wrong count leaves the caller's stack misaligned. */
typedef int (HOST_THISCALL *EstablishLinkFn)(void *self, int port, const int *whichCcd, int camera, int *cameraOut,
                                             int unused, int *unusedOut);
typedef int (HOST_THISCALL *DisconnectFn)(void *self, int coolerOff);
/* Binning arrives by pointer, and width and height come back as the chip size divided by it; for
   example, 1388 by 1039 at bin 1 becomes 694 by 519 at bin 2 in the Alpaca test. */
typedef int (HOST_THISCALL *GetChipSizeFn)(void *self, const int *camera, const int *whichCcd, const int *binX,
                                           const int *binY, const int *unused, int *width, int *height,
                                           int *untouched);
typedef int (HOST_THISCALL *GetNumBinsFn)(void *self, const int *camera, const int *whichCcd, int *count);
/* index selects one of the binning modes GetNumBinsFn counts; in the Alpaca test, index 1 answers
   2 by 2. */
typedef int (HOST_THISCALL *GetBinSizeFn)(void *self, const int *camera, const int *whichCcd, const int *index,
                                          int32_t *binX, int32_t *binY);
typedef int (HOST_THISCALL *SetSubFrameFn)(void *self, const int *camera, const int *whichCcd, const int *left,
                                           const int *top, const int *right, const int *bottom);
typedef void (HOST_THISCALL *MakeExposureStateFn)(void *self, int *state, int camera, int bin, int a, int b, int c);
typedef int (HOST_THISCALL *StartExposureFn)(void *self, const int *camera, int whichCcd, const double *seconds,
                                             int pictureType, const int *a, const int *b);
typedef int (HOST_THISCALL *IsExposureCompleteFn)(void *self, const int *camera, int whichCcd, int *complete,
                                                  unsigned int *untouched);
typedef int (HOST_THISCALL *ReadoutImageFn)(void *self, const int *camera, const int *whichCcd, const int *width,
                                            const int *height, const int *unused, unsigned char *buffer);
/* The set point is passed by pointer, while coolerOn is passed by value, as the host does. */
typedef int (HOST_THISCALL *RegulateTempFn)(void *self, int coolerOn, const double *setPoint);
typedef int (HOST_THISCALL *QueryTemperatureFn)(void *self, double *temperature, double *power, char *text, int size,
                                                int *coolerOn, double *setPoint);
typedef int (HOST_THISCALL *ActivateRelaysFn)(void *self, const int *xPlus, const int *xMinus, const int *yPlus,
                                              const int *yMinus, const int *unused, const int *stopA,
                                              const int *stopB);
typedef int (HOST_THISCALL *GetFullDynamicRangeFn)(void *self, const int *camera, const int *whichCcd,
                                                   uint32_t *maximum);

/* Reads the object's first word as a pointer to its virtual table and returns entry number slot;
   callers must cast the result to that slot's typedef before calling it. */
static inline void *Slot(void *object, int slot) { return (*(void ***)object)[slot]; }

/* A generic function pointer from an export, for the typed casts below. */
static inline void (*Export(HMODULE library, const char *nameOrOrdinal))(void) {
    /* Converting to a function-pointer type here lets callers cast one function type to another,
       never data to function; ordinals are passed as MAKEINTRESOURCEA values. */
    return (void (*)(void))GetProcAddress(library, nameOrOrdinal);
}

