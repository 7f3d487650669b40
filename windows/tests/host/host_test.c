/*
 * The camera plug-in as the Windows imaging host drives it, written in C so
 * that nothing here leans on a C++ compiler's conventions: the library is
 * loaded with LoadLibraryA, its exports are resolved by ordinal and by the
 * host compiler's decorated names, and the camera object is called only
 * through its virtual table, slot by slot, with the member convention of
 * 32-bit Windows spelled out. Message boxes are recorded, not shown: the
 * plug-in's import of MessageBoxA is pointed at a recorder.
 *
 * Usage: vantry_host_test VANTRY_DLL SIMULATOR_DLL
 * Tincture.dll must lie beside this program (the plug-in loads it by name).
 * Runs in the Wine prefix it is given and changes the registry there.
 */
#define COBJMACROS
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "host_slots.h"
#include "host_steps.h"
#include "message_boxes.h"
#include "test_host_object.h"

typedef void *(HOST_THISCALL *ConstructFn)(void *self);
typedef void (HOST_THISCALL *DestructFn)(void *self);
typedef wchar_t *(*GetCameraStringFn)(int whichCcd, unsigned char *color);

typedef int (*GetDisplayNameExportFn)(char *buffer, int size);
typedef int (*GetDeviceIdFn)(int32_t *id);
typedef void *(*AllocObjectFn)(void);
typedef int (*TinctureFn)(int whichCcd);

static const char kPluginKey[] = "Software\\Software Bisque\\CCDSoft\\Quenby";
static const char kHostImagerKey[] = "Software\\Software Bisque\\CCDSoft\\ASCOM Camera";
static const char kHostGuiderKey[] = "Software\\Software Bisque\\CCDSoft\\ASCOM Camera Guider";
static const int kCamera = ZZCAM2_ASCOM;
static const int kImager = 0;
static const int kGuider = 1;

static void SetString(const char *key, const char *name, const char *value) {
    SetRegistryString(HKEY_CURRENT_USER, key, name, value);
}

static void SetDword(const char *key, const char *name, DWORD value) {
    HKEY handle;
    CHECK_EQ_INT(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL),
                 ERROR_SUCCESS);
    CHECK_EQ_INT(RegSetValueExA(handle, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value), ERROR_SUCCESS);
    RegCloseKey(handle);
}

static DWORD GetDword(const char *key, const char *name) {
    DWORD value = 0xdeadbeef, size = sizeof value;
    RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, NULL, &value, &size);
    return value;
}

/* The plain exports answer by name and at their ordinals alike; Tincture's
   entry is at 50, and it carries no unregistration entry. */
static void TestPlainExports(HMODULE vantry, HMODULE tincture) {
    static const struct {
        const char *name;
        WORD ordinal;
    } plain[] = {{"DllMain", 20}, {"CamAPIGetDisplayName", 21}, {"CamAPIGetDeviceId", 22}, {"AllocObject", 24}};
    for (size_t i = 0; i < sizeof plain / sizeof plain[0]; ++i) {
        void (*byName)(void) = Export(vantry, plain[i].name);
        CHECK_MSG(byName != NULL, plain[i].name);
        CHECK_MSG(byName == Export(vantry, MAKEINTRESOURCEA(plain[i].ordinal)), plain[i].name);
    }
    CHECK(Export(tincture, "TinctureCCD") == Export(tincture, MAKEINTRESOURCEA(50)));
    CHECK(Export(tincture, "TinctureCCD") != NULL);
    CHECK(Export(tincture, "DllCanUnloadNow") != NULL);
    CHECK(Export(tincture, "DllGetClassObject") != NULL);
    CHECK(Export(tincture, "DllRegisterServer") != NULL);
    CHECK(Export(tincture, "DllUnregisterServer") == NULL);

    char name[64];
    memset(name, 'x', sizeof name);
    CHECK_EQ_INT(((GetDisplayNameExportFn)Export(vantry, MAKEINTRESOURCEA(21)))(name, sizeof name), 0);
    CHECK_EQ_STR(name, "ASCOM Camera");
    /* Cut to the buffer, always terminated. */
    CHECK_EQ_INT(((GetDisplayNameExportFn)Export(vantry, MAKEINTRESOURCEA(21)))(name, 6), 0);
    CHECK_EQ_STR(name, "ASCOM");
    int32_t id = 0;
    CHECK_EQ_INT(((GetDeviceIdFn)Export(vantry, MAKEINTRESOURCEA(22)))(&id), 0);
    CHECK_EQ_INT(id, 10000);
}

/* Tincture carries its version record and an automation library of its
   own, empty, as type library resource 1. */
static void TestTinctureResources(HMODULE tincture) {
    char path[MAX_PATH];
    CHECK(GetModuleFileNameA(tincture, path, sizeof path) > 0);
    DWORD ignored = 0, size = GetFileVersionInfoSizeA(path, &ignored);
    CHECK(size > 0);
    void *record = malloc(size ? size : 1);
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT fixedSize = 0;
    if (size && GetFileVersionInfoA(path, 0, size, record) &&
        VerQueryValueA(record, "\\", (void **)&fixed, &fixedSize)) {
        CHECK_EQ_INT(fixed->dwFileVersionMS, 0x00010000);
        CHECK_EQ_INT(fixed->dwFileVersionLS, 0x00000001);
        CHECK_EQ_INT(fixed->dwProductVersionMS, 0x00010000);
        CHECK_EQ_INT(fixed->dwProductVersionLS, 0x00000001);
    } else {
        CHECK_MSG(0, "Tincture.dll has a version record");
    }
    free(record);

    CHECK(FindResourceExA(tincture, "TYPELIB", MAKEINTRESOURCEA(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)));
    wchar_t widePath[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH);
    ITypeLib *library = NULL;
    CHECK_EQ_INT(LoadTypeLibEx(widePath, REGKIND_NONE, &library), S_OK);
    if (!library) return;
    TLIBATTR *attributes = NULL;
    CHECK_EQ_INT(ITypeLib_GetLibAttr(library, &attributes), S_OK);
    if (attributes) {
        CHECK_EQ_INT(attributes->wMajorVerNum, 1);
        CHECK_EQ_INT(attributes->wMinorVerNum, 0);
        CHECK_EQ_INT(attributes->lcid, 0x0409);
        CHECK_EQ_INT(attributes->syskind, sizeof(void *) == 8 ? SYS_WIN64 : SYS_WIN32);
        ITypeLib_ReleaseTLibAttr(library, attributes);
    }
    BSTR name = NULL;
    CHECK_EQ_INT(ITypeLib_GetDocumentation(library, -1, &name, NULL, NULL, NULL), S_OK);
    CHECK(name && wcscmp(name, L"Tincture") == 0);
    SysFreeString(name);
    CHECK_EQ_INT(ITypeLib_GetTypeInfoCount(library), 0);
    ITypeLib_Release(library);
}

/* A host that imports the class by name builds the object in its own
   storage with the exported constructor, and finds the exported virtual
   table in it; slot 0 without bit 0 destroys without freeing. */
static void TestClassByDecoratedNames(HMODULE vantry) {
    ConstructFn construct = (ConstructFn)Export(vantry, DECORATED("??0CCamAPIDll@@QAE@XZ", "??0CCamAPIDll@@QEAA@XZ"));
    DestructFn destruct = (DestructFn)Export(vantry, DECORATED("??1CCamAPIDll@@UAE@XZ", "??1CCamAPIDll@@UEAA@XZ"));
    GetIntFn getVersion =
        (GetIntFn)Export(vantry, DECORATED("?GetVersion@CCamAPIDll@@UAEHXZ", "?GetVersion@CCamAPIDll@@UEAAHXZ"));
    GetCameraStringFn getCameraString = (GetCameraStringFn)Export(
        vantry, DECORATED("?GetCameraString@CCamAPIDll@@SAPA_WHAA_N@Z", "?GetCameraString@CCamAPIDll@@SAPEA_WHAEA_N@Z"));
    void **table = (void **)GetProcAddress(vantry, "??_7CCamAPIDll@@6B@");
    CHECK(construct && destruct && getVersion && getCameraString && table);
    if (!(construct && destruct && getVersion && getCameraString && table)) return;

    /* More room than any layout of the class needs. */
    void *storage = _aligned_malloc(4096, 16);
    CHECK(construct(storage) == storage);
    CHECK(*(void ***)storage == table);
    CHECK_EQ_INT(getVersion(storage), 5);
    CHECK_EQ_INT(((GetIntFn)table[SLOT_GET_VERSION])(storage), 5);
    destruct(storage);

    CHECK(construct(storage) == storage);
    CHECK(((DestroyFn)Slot(storage, SLOT_DESTROY))(storage, 0) == storage);
    _aligned_free(storage);

    SetString(kPluginKey, "Imager", "Some.Camera");
    SetDword(kPluginKey, "ImagerColor", 1);
    unsigned char color = 0;
    wchar_t *driver = getCameraString(0, &color);
    CHECK(driver && wcscmp(driver, L"Some.Camera") == 0);
    CHECK_EQ_INT(color, 1);
    SysFreeString(driver);
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kPluginKey, "Imager");
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kPluginKey, "ImagerColor");
}

/* The operations that only record or report the object's own values. */
static void TestOwnValues(void *camera) {
    ((SetIntFn)Slot(camera, SLOT_SET_CAMERA_ID))(camera, 1234);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_CAMERA_ID))(camera), 1234);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 0);
    ((SetIntFn)Slot(camera, SLOT_SET_LINKED))(camera, 1);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 1);
    ((SetIntFn)Slot(camera, SLOT_SET_LINKED))(camera, 0);
    char name[32] = "";
    ((GetDisplayNameFn)Slot(camera, SLOT_GET_DISPLAY_NAME))(camera, name, sizeof name);
    CHECK_EQ_STR(name, "ASCOM Camera");
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_VERSION))(camera), 5);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINE_READOUT))(camera), 0);
}

static int Link(void *camera, int whichCcd) {
    int cameraOut = 0, unusedOut = 0;
    return ((EstablishLinkFn)Slot(camera, SLOT_ESTABLISH_LINK))(camera, 0, &whichCcd, kCamera, &cameraOut, 0,
                                                                &unusedOut);
}

/* A link without a chosen driver, and with a driver nobody registered,
   each report in a message box and leave the object unlinked. */
static void TestLinkFailures(void *camera) {
    ClearMessageBoxes();
    CHECK_EQ_INT(Link(camera, kImager), CAM_ERR_NOT_AVAILABLE);
    CHECK_BOXES(1, "No ASCOM Camera Selected (Check Settings)", "Error", MB_ICONERROR | MB_OK);

    SetString(kPluginKey, "Imager", "Missing.Camera");
    ClearMessageBoxes();
    CHECK_EQ_INT(Link(camera, kImager), CAM_ERR_NOT_LINKED);
    CHECK_BOXES(1, "ASCOM Interface Exception: Com/Ole interface not found: Missing.Camera", "Error",
                MB_ICONERROR | MB_OK);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 0);
}

/* The imager linked to the simulated camera: geometry, two frames, cooling,
   a guide pulse, and the colour enabler called on the way. */
static void TestLinkedToSimulator(void *camera, void *guider) {
    SetString(kPluginKey, "Imager", "VantrySim.Camera");
    SetDword(kPluginKey, "ImagerColor", 1);
    ResetTestHostCalls();
    ClearMessageBoxes();
    int linked = Link(camera, kImager);
    CHECK_EQ_INT(linked, 0);
    CHECK_BOXES(0, NULL, NULL, 0);
    if (linked != 0) return;
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 1);
    /* A stored colour camera switches the host to colour through Tincture. */
    CHECK_EQ_INT(TestHostCalls()->selectedCamera, 0);
    CHECK_EQ_STR(TestHostCalls()->settingName, "m_bColorCCD");
    CHECK_EQ_INT(TestHostCalls()->settingValue, 255);

    int bin1 = 1, bin2 = 2, zero = 0, width = 0, height = 0, untouched = 77;
    CHECK_EQ_INT(((GetChipSizeFn)Slot(camera, SLOT_GET_CHIP_SIZE))(camera, &kCamera, &kImager, &bin1, &bin1, &zero,
                                                                   &width, &height, &untouched),
                 0);
    CHECK_EQ_INT(width, 1388);
    CHECK_EQ_INT(height, 1039);
    CHECK_EQ_INT(untouched, 77);
    CHECK_EQ_INT(((GetChipSizeFn)Slot(camera, SLOT_GET_CHIP_SIZE))(camera, &kCamera, &kImager, &bin2, &bin2, &zero,
                                                                   &width, &height, &untouched),
                 0);
    CHECK_EQ_INT(width, 694);
    CHECK_EQ_INT(height, 519);
    int bins = 0;
    CHECK_EQ_INT(((GetNumBinsFn)Slot(camera, SLOT_GET_NUM_BINS))(camera, &kCamera, &kImager, &bins), 0);
    CHECK_MSG(bins >= 2, "the simulated camera bins");
    int32_t binX = 0, binY = 0;
    int index = 1;
    CHECK_EQ_INT(((GetBinSizeFn)Slot(camera, SLOT_GET_BIN_SIZE))(camera, &kCamera, &kImager, &index, &binX, &binY),
                 0);
    CHECK_EQ_INT(binX, 2);
    CHECK_EQ_INT(binY, 2);
    uint32_t maximum = 0;
    CHECK_EQ_INT(((GetFullDynamicRangeFn)Slot(camera, SLOT_GET_FULL_DYNAMIC_RANGE))(camera, &kCamera, &kImager,
                                                                                    &maximum),
                 0);
    CHECK_MSG(maximum > 0, "the maximum ADU is known");

    TakeFrame(camera, 1, 0, 0, 1388, 1039, "");
    /* An odd binned width: every row padded by three pixels. */
    TakeFrame(camera, 2, 10, 20, 401, 300, "");

    double setPoint = -10.0;
    CHECK_EQ_INT(((RegulateTempFn)Slot(camera, SLOT_REGULATE_TEMP))(camera, 1, &setPoint), 0);
    double temperature = 99, power = -1, reportedSetPoint = 0;
    int coolerOn = 0;
    char text[8] = "";
    CHECK_EQ_INT(((QueryTemperatureFn)Slot(camera, SLOT_QUERY_TEMPERATURE))(camera, &temperature, &power, text,
                                                                            sizeof text, &coolerOn,
                                                                            &reportedSetPoint),
                 0);
    CHECK_EQ_INT(coolerOn, 1);
    CHECK_MSG(reportedSetPoint == -10.0, "the set point is reported back");
    CHECK_MSG(temperature > -60 && temperature < 60, "a plausible sensor temperature");

    int pulse = 100, none = 0;
    ClearMessageBoxes();
    CHECK_EQ_INT(((ActivateRelaysFn)Slot(camera, SLOT_ACTIVATE_RELAYS))(camera, &pulse, &none, &none, &pulse, &none,
                                                                        &none, &none),
                 0);
    CHECK_BOXES(0, NULL, NULL, 0);

    /* The guider slot cannot take the driver the imager holds. */
    SetString(kPluginKey, "Guider", "VantrySim.Camera");
    ClearMessageBoxes();
    CHECK_EQ_INT(Link(guider, kGuider), CAM_ERR_NOT_LINKED);
    CHECK_BOXES(1, "ASCOM Interface Exception: Selected ASCOM device is already in use!", "Error",
                MB_ICONERROR | MB_OK);

    CHECK_EQ_INT(((DisconnectFn)Slot(camera, SLOT_DISCONNECT))(camera, 1), 0);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 0);
}

/* Tincture alone, by ordinal, against the host's automation object. */
static void TestColourEnabler(HMODULE tincture) {
    TinctureFn enable = (TinctureFn)Export(tincture, MAKEINTRESOURCEA(50));
    ResetTestHostCalls();
    CHECK_EQ_INT(enable(1), 0);
    CHECK_EQ_INT(TestHostCalls()->selectedCamera, 1);
    CHECK_EQ_STR(TestHostCalls()->settingName, "m_bColorCCD");
    CHECK_EQ_INT(TestHostCalls()->settingValue, 255);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s VANTRY_DLL SIMULATOR_DLL\n", argv[0]);
        return 2;
    }
    CHECK_EQ_INT(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_OK);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Software Bisque");
    CHECK_EQ_INT(RunRegsvr32("/s", argv[2]), 0);
    CHECK_EQ_INT(RegisterTestHostObject(), S_OK);

    HMODULE vantry = LoadLibraryA(argv[1]);
    HMODULE tincture = LoadLibraryA("Tincture.dll");
    CHECK(vantry != NULL && tincture != NULL);
    if (!vantry || !tincture) return ReportChecks();
    CHECK_MSG(RecordMessageBoxes(vantry), "the plug-in imports MessageBoxA from user32");

    TestPlainExports(vantry, tincture);
    TestClassByDecoratedNames(vantry);
    TestTinctureResources(tincture);
    TestColourEnabler(tincture);

    AllocObjectFn allocObject = (AllocObjectFn)Export(vantry, MAKEINTRESOURCEA(24));
    void *imager = allocObject();
    void *guider = allocObject();
    CHECK(imager != NULL && guider != NULL);
    if (imager && guider) {
        TestOwnValues(imager);
        TestLinkFailures(imager);
        TestLinkedToSimulator(imager, guider);
        CHECK(((DestroyFn)Slot(guider, SLOT_DESTROY))(guider, 1) == guider);
        CHECK(((DestroyFn)Slot(imager, SLOT_DESTROY))(imager, 1) == imager);
    }

    /* Unloading resets the host's colour settings of every slot not stored
       as colour: the imager is, the guider is not. */
    SetDword(kPluginKey, "ImagerColor", 1);
    SetDword(kPluginKey, "GuiderColor", 0);
    for (int slot = 0; slot < 2; ++slot) {
        SetDword(slot ? kHostGuiderKey : kHostImagerKey, "m_bColorCCD", 1);
        SetDword(slot ? kHostGuiderKey : kHostImagerKey, "m_bDisplayImageInColor", 1);
    }
    CHECK(FreeLibrary(vantry));
    CHECK_MSG(GetModuleHandleA("Vantry.dll") == NULL, "the plug-in unloads");
    CHECK_EQ_INT(GetDword(kHostImagerKey, "m_bColorCCD"), 1);
    CHECK_EQ_INT(GetDword(kHostImagerKey, "m_bDisplayImageInColor"), 1);
    CHECK_EQ_INT(GetDword(kHostGuiderKey, "m_bColorCCD"), 0);
    CHECK_EQ_INT(GetDword(kHostGuiderKey, "m_bDisplayImageInColor"), 0);

    FreeLibrary(tincture);
    RevokeTestHostObject();
    CoUninitialize();
    return ReportChecks();
}
