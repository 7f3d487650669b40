// The component model: reference-counted interfaces, class activation by
// class identifier and ProgID, in-process servers loaded from the registry,
// and marshalling of an interface from one thread to another.
//
// Threads: every thread that creates or unmarshals objects must have called
// CoInitialize(Ex) first; otherwise those calls fail with CO_E_NOTINITIALIZED.
// In-process objects of this platform are free-threaded: an unmarshalled
// interface is the same object, usable from any initialised thread.
#pragma once
#include <cstddef>
#include <utility>

#include "platform/types.h"

struct ITypeInfo;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;

struct DISPPARAMS;
struct tagVARIANT;
struct EXCEPINFO;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT *pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                                  DISPID *rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS *pDispParams, tagVARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                           UINT *puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
typedef IDispatch *LPDISPATCH;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// A byte stream. Marshalling keeps the interface it carries inside the
// stream object; Read and Write answer E_NOTIMPL on such a stream.
struct IStream : IUnknown {
    virtual HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead) = 0;
    virtual HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten) = 0;

protected:
    ~IStream() = default;
};
typedef IStream *LPSTREAM;

PLATFORM_EXTERN_C PLATFORM_API const IID IID_NULL;
PLATFORM_EXTERN_C PLATFORM_API const IID IID_IUnknown;
PLATFORM_EXTERN_C PLATFORM_API const IID IID_IDispatch;
PLATFORM_EXTERN_C PLATFORM_API const IID IID_IClassFactory;
PLATFORM_EXTERN_C PLATFORM_API const IID IID_IStream;
#define CLSID_NULL IID_NULL

// Class contexts.
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Class-object registration flags.
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1

// Threading models for CoInitializeEx (all are accepted alike).
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

typedef struct COSERVERINFO COSERVERINFO;

typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID *);
typedef HRESULT (*LPFNCANUNLOADNOW)(void);

PLATFORM_EXTERN_C PLATFORM_API HRESULT CoInitialize(LPVOID pvReserved);
PLATFORM_EXTERN_C PLATFORM_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
PLATFORM_EXTERN_C PLATFORM_API void CoUninitialize(void);

// ProgID -> class identifier: the default value of HKCR\<ProgID>\CLSID.
PLATFORM_EXTERN_C PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" <-> GUID.
PLATFORM_EXTERN_C PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
PLATFORM_EXTERN_C PLATFORM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

PLATFORM_EXTERN_C PLATFORM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk,
                                                           DWORD dwClsContext, DWORD flags,
                                                           LPDWORD lpdwRegister);
PLATFORM_EXTERN_C PLATFORM_API HRESULT CoRevokeClassObject(DWORD dwRegister);
PLATFORM_EXTERN_C PLATFORM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext,
                                                      COSERVERINFO *pvReserved, REFIID riid,
                                                      LPVOID *ppv);
PLATFORM_EXTERN_C PLATFORM_API HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter,
                                                      DWORD dwClsContext, REFIID riid,
                                                      LPVOID *ppv);
PLATFORM_EXTERN_C PLATFORM_API HRESULT OleRun(LPUNKNOWN pUnknown);

PLATFORM_EXTERN_C PLATFORM_API HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid,
                                                                           LPUNKNOWN pUnk,
                                                                           LPSTREAM *ppStm);
PLATFORM_EXTERN_C PLATFORM_API HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid,
                                                                    LPVOID *ppv);

// The owners of these resources (ComPtr and ComInit).
#include "owners/com.h"
