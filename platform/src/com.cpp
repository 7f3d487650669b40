// Interface identifiers and per-thread initialisation of the component model.

#include "platform/com.h"

#include "com_internal.h"

const IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// Every threading model is served alike (objects here are free-threaded), so
// all a thread needs is its count of initialisations.
// initial-exec: this counter is read on every activation and hand-over.
__attribute__((tls_model("initial-exec"))) thread_local unsigned initialisations = 0;

}  // namespace

namespace platform::com {

bool threadInitialised() { return initialisations > 0; }

}  // namespace platform::com

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD) { return initialisations++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize(void) {
    if (initialisations > 0) --initialisations;
}

HRESULT OleRun(LPUNKNOWN pUnknown) {
    // In-process objects are running as soon as they exist.
    return pUnknown ? S_OK : E_INVALIDARG;
}
