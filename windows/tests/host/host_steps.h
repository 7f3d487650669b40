/* Steps both C test hosts take as the Windows host and its user would:
   registry values set, a driver registered with regsvr32, and a frame
   exposed and read through the camera object's virtual table. */
#pragma once

#include <windows.h>

/* Sets a REG_SZ value, creating the key; a failure is a failed check. */
void SetRegistryString(HKEY root, const char *key, const char *name, const char *value);

/* Runs `regsvr32 OPTIONS "DLL"` and returns its exit code (-1 when it
   cannot start). */
int RunRegsvr32(const char *options, const char *dll);

/* Exposes a 1 s light frame of width x height binned pixels on the imager
   of the linked camera and reads it into a buffer whose rows are padded to
   4 pixels; checks that the padding holds zeros and that the simulated
   camera's stars stand out of its background, so that the pixels came
   through in their places and not as noise or zeros. `through` names the
   way the frame came in the printed line. */
void TakeFrame(void *camera, int bin, int left, int top, int width, int height, const char *through);
