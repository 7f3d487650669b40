// Tincture: switches the host's colour-CCD setting on for one camera slot,
// through the host's own automation object "CCDSoft.Camera".
#pragma once

#include "platform/com.h"

// One of the two property writes failed.
#define TINCTURE_ERR_AUTOMATION 228

extern "C" {
// whichCcd: 0 imager, 1 guider, passed to the host unchecked. Returns 0,
// REGDB_E_CLASSNOTREG (the host's object is not registered),
// TINCTURE_ERR_AUTOMATION, or the failing status when the host's object
// cannot be created, made running or asked for IDispatch. The calling
// thread must have initialised the component model.
PLATFORM_API int TinctureCCD(int whichCcd);
// The entries of an in-process component server, which serve and register
// nothing.
PLATFORM_API HRESULT STDAPICALLTYPE DllCanUnloadNow(void);
PLATFORM_API HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object);
PLATFORM_API HRESULT STDAPICALLTYPE DllRegisterServer(void);
}

#define TINCTURE_ORDINAL 50
