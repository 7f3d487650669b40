/*
 * Performs the host-side steps the tests share: setting REG_SZ values, running regsvr32 as a child
 * process and returning its exit code, and exposing a frame through the camera's slots. TakeFrame
 * calls the slots in order (exposure state, subframe, start, polling, readout), then strips the
 * row padding and checks the pixel statistics.
 */
#include "host_steps.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "host_slots.h"

/* Kept as objects rather than plain values because several slots take the camera and imager
   numbers by address. */
static const int kCamera = ZZCAM2_ASCOM;
static const int kImager = 0;

void SetRegistryString(HKEY root, const char *key, const char *name, const char *value) {
    HKEY handle;
    CHECK_EQ_INT(RegCreateKeyExA(root, key, 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL), ERROR_SUCCESS);
    /* The length counts the terminating NUL, as a REG_SZ value stores it. */
    CHECK_EQ_INT(RegSetValueExA(handle, name, 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1),
                 ERROR_SUCCESS);
    RegCloseKey(handle);
}

int RunRegsvr32(const char *options, const char *dll) {
    char command[MAX_PATH + 32];
    snprintf(command, sizeof command, "regsvr32 %s \"%s\"", options, dll);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return -1;
    /* Waits at most 60 s; a child still running then reports STILL_ACTIVE as its exit code. */
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}

static int CompareWords(const void *a, const void *b) {
    /* Two 16-bit values differ by at most 65535 either way, so the subtraction cannot overflow
       int. */
    return (int)*(const uint16_t *)a - (int)*(const uint16_t *)b;
}

void TakeFrame(void *camera, int bin, int left, int top, int width, int height, const char *through) {
    int state = 0, zero = 0;
    ((MakeExposureStateFn)Slot(camera, SLOT_MAKE_EXPOSURE_STATE))(camera, &state, kCamera, bin, 0, 0, 0);
    /* Right and bottom follow from the origin plus the size, e.g. left 10 and width 401 give right
       411. */
    int right = left + width, bottom = top + height;
    CHECK_EQ_INT(((SetSubFrameFn)Slot(camera, SLOT_SET_SUB_FRAME))(camera, &kCamera, &kImager, &left, &top, &right,
                                                                   &bottom),
                 0);
    double seconds = 1.0;  /* long enough for stars to stand well above the sky */
    CHECK_EQ_INT(((StartExposureFn)Slot(camera, SLOT_START_EXPOSURE))(camera, &kCamera, kImager, &seconds,
                                                                      PICTURE_LIGHT, &zero, &zero),
                 0);
    /* Polls every 50 ms up to 1200 times, so about 60 s before the completion check fails. */
    int complete = 0;
    /* A guard against a hang, not a measure of speed. */
    for (int tries = 0; tries < 1200 && !complete; ++tries) {
        CHECK_EQ_INT(((IsExposureCompleteFn)Slot(camera, SLOT_IS_EXPOSURE_COMPLETE))(camera, &kCamera, kImager,
                                                                                     &complete, NULL),
                     0);
        if (!complete) Sleep(50);
    }
    CHECK_MSG(complete, "the exposure completes");

    /* Rows are rounded up to a multiple of 4 pixels: width 401 gives stride 404, while 1388 stays
       1388. */
    const int stride = (width + 3) / 4 * 4;
    const size_t count = (size_t)stride * (size_t)height, n = (size_t)width * (size_t)height;
    uint16_t *buffer = malloc(count * sizeof *buffer);
    uint16_t *pixels = malloc(n * sizeof *pixels);
    /* Filled with 0xab bytes so that any padding the readout leaves alone fails the zero check
       below. */
    memset(buffer, 0xab, count * sizeof *buffer);
    CHECK_EQ_INT(((ReadoutImageFn)Slot(camera, SLOT_READOUT_IMAGE))(camera, &kCamera, &kImager, &width, &height,
                                                                    &zero, (unsigned char *)buffer),
                 0);
    int paddingZero = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = width; x < stride; ++x) paddingZero &= buffer[(size_t)y * stride + x] == 0;
        memcpy(pixels + (size_t)y * width, buffer + (size_t)y * stride, (size_t)width * sizeof *pixels);
    }
    CHECK_MSG(paddingZero, "each row's padding holds zeros");
    qsort(pixels, n, sizeof *pixels, CompareWords);
    /* After the sort, n/2 picks the median (the upper middle for even n) and the last entry the
       brightest pixel. */
    const unsigned median = pixels[n / 2], brightest = pixels[n - 1];
    printf("frame %dx%d bin %d%s: median %u, brightest %u\n", width, height, bin, through, median, brightest);
    CHECK_MSG(median > 0, "the background is exposed");
    CHECK_MSG(brightest > median + 2000, "stars stand far above the background");
    free(pixels);
    free(buffer);
}
