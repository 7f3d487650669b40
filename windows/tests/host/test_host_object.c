/*
 * Stands in for the host's automation object so the colour enabler has something to write to. One
 * static IDispatch records the two property puts it accepts into g_calls, and one static class
 * factory hands out that same object; both fake their reference counts and are never freed.
 * RegisterTestHostObject maps the ProgID to the class in HKEY_CLASSES_ROOT and registers the
 * factory for local-server activation, so creating the object by ProgID reaches this process.
 * Tests reset g_calls, let the code under test run, read TestHostCalls, and finally revoke.
 */
#define COBJMACROS
#include "test_host_object.h"

#include <ole2.h>
#include <oleauto.h>
#include <stdio.h>

/* The host object's dispatch ids of the two properties the colour
   enabler writes. */
enum { kSelectCamera = 23, kSetCameraSetting = 25 };

static const CLSID kTestHostClass = {0x6d1c5a8e, 0x3b2f, 0x4c71, {0x9e, 0x0a, 0x5f, 0x4b, 0x2c, 0x8d, 0x7e, 0x11}};
static const char kProgIdKey[] = "CCDSoft.Camera\\CLSID";
/* The text form written under the ProgID; it has to name the same class as kTestHostClass for
   activation to reach the factory. */
static const char kClassText[] = "{6D1C5A8E-3B2F-4C71-9E0A-5F4B2C8D7E11}";

/* Reset to -1 and an empty name, so a field nothing wrote stays recognisable. */
static HostObjectCalls g_calls;
static DWORD g_registration;

/* One static object serves every request: its count does not matter. */
static HRESULT STDMETHODCALLTYPE QueryInterfaceImpl(IDispatch *self, REFIID iid, void **out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IDispatch)) {
        *out = self;
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE AddRefImpl(IDispatch *self) { (void)self; return 2; }
static ULONG STDMETHODCALLTYPE ReleaseImpl(IDispatch *self) { (void)self; return 1; }
static HRESULT STDMETHODCALLTYPE GetTypeInfoCountImpl(IDispatch *self, UINT *count) {
    (void)self;
    *count = 0;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE GetTypeInfoImpl(IDispatch *self, UINT index, LCID locale, ITypeInfo **info) {
    (void)self, (void)index, (void)locale;
    *info = NULL;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE GetIDsOfNamesImpl(IDispatch *self, REFIID iid, LPOLESTR *names, UINT count,
                                                   LCID locale, DISPID *ids) {
    (void)self, (void)iid, (void)names, (void)locale;
    /* No names are known, so callers must invoke by dispatch id. */
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

static HRESULT STDMETHODCALLTYPE InvokeImpl(IDispatch *self, DISPID id, REFIID iid, LCID locale, WORD flags,
                                            DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception,
                                            UINT *argError) {
    (void)self, (void)iid, (void)locale, (void)result, (void)exception, (void)argError;
    /* Only property puts are answered; reads and method calls find no member. */
    if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;
    if (id == kSelectCamera && params->cArgs == 1 && V_VT(&params->rgvarg[0]) == VT_I4) {
        g_calls.selectedCamera = V_I4(&params->rgvarg[0]);
        return S_OK;
    }
    /* Arguments stand last-first: the value at 0, the setting's name at 1. */
    if (id == kSetCameraSetting && params->cArgs == 2 && V_VT(&params->rgvarg[1]) == VT_BSTR &&
        V_VT(&params->rgvarg[0]) == VT_I4) {
        /* The setting's name is converted to the ANSI code page into settingName's fixed buffer. */
        WideCharToMultiByte(CP_ACP, 0, V_BSTR(&params->rgvarg[1]), -1, g_calls.settingName,
                            sizeof g_calls.settingName, NULL, NULL);
        g_calls.settingValue = V_I4(&params->rgvarg[0]);
        return S_OK;
    }
    /* Known ids with the wrong argument count or types land here as well. */
    return DISP_E_BADPARAMCOUNT;
}

static IDispatchVtbl g_hostTable = {QueryInterfaceImpl, AddRefImpl,        ReleaseImpl, GetTypeInfoCountImpl,
                                    GetTypeInfoImpl,    GetIDsOfNamesImpl, InvokeImpl};
static IDispatch g_hostObject = {&g_hostTable};

static HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory *self, REFIID iid, void **out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IClassFactory)) {
        *out = self;
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory *self) { (void)self; return 2; }
static ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory *self) { (void)self; return 1; }
static HRESULT STDMETHODCALLTYPE FactoryCreateInstance(IClassFactory *self, IUnknown *outer, REFIID iid,
                                                       void **out) {
    (void)self;
    /* Aggregation is refused; otherwise every creation returns the one static object. */
    if (outer) return CLASS_E_NOAGGREGATION;
    return IDispatch_QueryInterface(&g_hostObject, iid, out);
}
static HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory *self, BOOL lock) {
    (void)self, (void)lock;
    return S_OK;
}

static IClassFactoryVtbl g_factoryTable = {FactoryQueryInterface, FactoryAddRef, FactoryRelease,
                                           FactoryCreateInstance, FactoryLockServer};
static IClassFactory g_factory = {&g_factoryTable};

HRESULT RegisterTestHostObject(void) {
    /* Writes the ProgID key's default value as the class text, creating the key. */
    LONG status = RegSetValueA(HKEY_CLASSES_ROOT, kProgIdKey, REG_SZ, kClassText, sizeof kClassText - 1);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    ResetTestHostCalls();
    /* REGCLS_MULTIPLEUSE keeps the factory serving every activation until it is revoked. */
    return CoRegisterClassObject(&kTestHostClass, (IUnknown *)&g_factory, CLSCTX_LOCAL_SERVER,
                                 REGCLS_MULTIPLEUSE, &g_registration);
}

void RevokeTestHostObject(void) {
    CoRevokeClassObject(g_registration);
    /* Removes the whole ProgID key along with its CLSID subkey. */
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "CCDSoft.Camera");
}

void ResetTestHostCalls(void) {
    g_calls.selectedCamera = -1;
    g_calls.settingName[0] = '\0';
    g_calls.settingValue = -1;
}

const HostObjectCalls *TestHostCalls(void) { return &g_calls; }
