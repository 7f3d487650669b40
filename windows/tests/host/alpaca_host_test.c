/*
 * The plug-in linked to the Alpaca camera, VantryAlpaca.dll, as the Windows
 * host drives it: the driver registered with regsvr32, its profile pointed
 * at an Alpaca server that serves the simulated camera from another system
 * (vantry-alpaca on the Linux side of Wine, or of the virtual machine), and
 * frames read out through the plug-in, over the system's HTTP client. Also
 * what the user sees when the server cannot be reached or has no such
 * camera, answers nothing or breaks off its answer: one error box naming
 * the server and what went wrong, and no link.
 *
 * Usage: vantry_alpaca_host_test VANTRY_DLL ALPACA_DLL HOST:PORT
 * Tincture.dll must lie beside this program (the plug-in loads it by name).
 * Changes the registry of the Wine prefix it runs in.
 */
#include <winsock2.h>
#include <windows.h>
#include <ole2.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "fault_servers.h"
#include "host_slots.h"
#include "host_steps.h"
#include "message_boxes.h"

static const char kPluginKey[] = "Software\\Software Bisque\\CCDSoft\\Quenby";
static const char kProfileKey[] = "Software\\ASCOM\\Camera Drivers\\VantryAlpaca.Camera";
static const int kCamera = ZZCAM2_ASCOM;
static const int kImager = 0;

typedef void *(*AllocObjectFn)(void);

/* The driver's profile, as `vantry-host profile VantryAlpaca.Camera` or
   its setup would leave it; read at every link. */
static void PointDriverAt(const char *host, const char *port, const char *deviceNumber) {
    SetRegistryString(HKEY_LOCAL_MACHINE, kProfileKey, "Host", host);
    SetRegistryString(HKEY_LOCAL_MACHINE, kProfileKey, "Port", port);
    SetRegistryString(HKEY_LOCAL_MACHINE, kProfileKey, "DeviceNumber", deviceNumber);
}

static int Link(void *camera) {
    int whichCcd = kImager, cameraOut = 0, unusedOut = 0;
    return ((EstablishLinkFn)Slot(camera, SLOT_ESTABLISH_LINK))(camera, 0, &whichCcd, kCamera, &cameraOut, 0,
                                                                &unusedOut);
}

/* The one box recorded holds every part of `parts` (NULL-terminated). */
static void CheckOneBoxSaying(const char *const *parts) {
    CHECK_EQ_INT(MessageBoxCount(), 1);
    if (MessageBoxCount() != 1) return;
    const char *text = MessageBoxAt(0)->text;
    printf("box: %s\n", text);
    CHECK_EQ_STR(MessageBoxAt(0)->caption, "Error");
    for (const char *const *part = parts; *part; ++part) CHECK_MSG(strstr(text, *part) != NULL, *part);
}

/* No server where the profile points, and a server without the camera the
   profile names: the link fails with the driver's reason in one box. */
static void TestLinkFailures(void *camera, const char *host, const char *port) {
    /* Port 1 of this machine's own loopback: nothing listens there. */
    PointDriverAt("127.0.0.1", "1", "0");
    ClearMessageBoxes();
    CHECK_EQ_INT(Link(camera), CAM_ERR_NOT_LINKED);
    const char *const refused[] = {"ASCOM Interface Exception: The Alpaca server at 127.0.0.1:1 cannot be reached",
                                   NULL};
    CheckOneBoxSaying(refused);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 0);

    PointDriverAt(host, port, "7");
    ClearMessageBoxes();
    CHECK_EQ_INT(Link(camera), CAM_ERR_NOT_LINKED);
    char server[128];
    snprintf(server, sizeof server, "The Alpaca server at %s:%s", host, port);
    const char *const noSuchCamera[] = {"ASCOM Interface Exception: ", server, "camera number 7", NULL};
    CheckOneBoxSaying(noSuchCamera);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 0);

    /* A frozen server and one that breaks off its answers: each call is
       given a second, and the link fails with what went wrong. */
    static const struct {
        BOOL (*start)(FaultServer *);
        const char *says;
    } faults[] = {
        {StartFrozenServer, "did not answer in time"},
        {StartCuttingServer, "closed the connection before its answer was complete"},
    };
    SetRegistryString(HKEY_LOCAL_MACHINE, kProfileKey, "ConnectTimeout", "1");
    SetRegistryString(HKEY_LOCAL_MACHINE, kProfileKey, "CallTimeout", "1");
    for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
        FaultServer fault;
        const BOOL started = faults[i].start(&fault);
        CHECK_MSG(started, "a loopback socket for the faulty server");
        if (started) {
            char faultPort[16], faultServer[64];
            snprintf(faultPort, sizeof faultPort, "%d", fault.port);
            snprintf(faultServer, sizeof faultServer, "The Alpaca server at 127.0.0.1:%d", fault.port);
            PointDriverAt("127.0.0.1", faultPort, "0");
            ClearMessageBoxes();
            CHECK_EQ_INT(Link(camera), CAM_ERR_NOT_LINKED);
            const char *const parts[] = {"ASCOM Interface Exception: ", faultServer, faults[i].says, NULL};
            CheckOneBoxSaying(parts);
            CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 0);
        }
        StopFaultServer(&fault);
    }
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kProfileKey, "ConnectTimeout");
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kProfileKey, "CallTimeout");
}

/* Linked to the served simulated camera: its geometry as the simulator
   gives it directly, a full frame and an odd binned sub-frame. */
static void TestLinkedThroughAlpaca(void *camera, const char *host, const char *port) {
    PointDriverAt(host, port, "0");
    ClearMessageBoxes();
    const int linked = Link(camera);
    CHECK_EQ_INT(linked, 0);
    CHECK_BOXES(0, NULL, NULL, 0);
    if (linked != 0) return;

    int bin1 = 1, bin2 = 2, zero = 0, width = 0, height = 0, untouched = 77;
    CHECK_EQ_INT(((GetChipSizeFn)Slot(camera, SLOT_GET_CHIP_SIZE))(camera, &kCamera, &kImager, &bin1, &bin1, &zero,
                                                                   &width, &height, &untouched),
                 0);
    CHECK_EQ_INT(width, 1388);
    CHECK_EQ_INT(height, 1039);
    CHECK_EQ_INT(((GetChipSizeFn)Slot(camera, SLOT_GET_CHIP_SIZE))(camera, &kCamera, &kImager, &bin2, &bin2, &zero,
                                                                   &width, &height, &untouched),
                 0);
    CHECK_EQ_INT(width, 694);
    CHECK_EQ_INT(height, 519);
    int32_t binX = 0, binY = 0;
    int index = 1;
    CHECK_EQ_INT(((GetBinSizeFn)Slot(camera, SLOT_GET_BIN_SIZE))(camera, &kCamera, &kImager, &index, &binX, &binY),
                 0);
    CHECK_EQ_INT(binX, 2);
    CHECK_EQ_INT(binY, 2);

    TakeFrame(camera, 1, 0, 0, 1388, 1039, " through Alpaca");
    TakeFrame(camera, 2, 10, 20, 401, 300, " through Alpaca");
    CHECK_BOXES(0, NULL, NULL, 0);

    CHECK_EQ_INT(((DisconnectFn)Slot(camera, SLOT_DISCONNECT))(camera, 1), 0);
    CHECK_EQ_INT(((GetIntFn)Slot(camera, SLOT_GET_LINKED))(camera), 0);
}

int main(int argc, char **argv) {
    if (argc != 4 || !strchr(argv[3], ':')) {
        fprintf(stderr, "usage: %s VANTRY_DLL ALPACA_DLL HOST:PORT\n", argv[0]);
        return 2;
    }
    char host[64];
    const char *colon = strrchr(argv[3], ':');
    snprintf(host, sizeof host, "%.*s", (int)(colon - argv[3]), argv[3]);
    const char *port = colon + 1;

    CHECK_EQ_INT(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_OK);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Software Bisque");
    CHECK_EQ_INT(RunRegsvr32("/s", argv[2]), 0);
    CLSID clsid;
    CHECK_MSG(CLSIDFromProgID(L"VantryAlpaca.Camera", &clsid) == S_OK, "regsvr32 registers VantryAlpaca.Camera");
    SetRegistryString(HKEY_CURRENT_USER, kPluginKey, "Imager", "VantryAlpaca.Camera");

    HMODULE vantry = LoadLibraryA(argv[1]);
    CHECK(vantry != NULL);
    if (!vantry) return ReportChecks();
    CHECK_MSG(RecordMessageBoxes(vantry), "the plug-in imports MessageBoxA from user32");

    void *imager = ((AllocObjectFn)Export(vantry, MAKEINTRESOURCEA(24)))();
    CHECK(imager != NULL);
    if (imager) {
        TestLinkFailures(imager, host, port);
        TestLinkedThroughAlpaca(imager, host, port);
        CHECK(((DestroyFn)Slot(imager, SLOT_DESTROY))(imager, 1) == imager);
    }
    FreeLibrary(vantry);

    CHECK_EQ_INT(RunRegsvr32("/s /u", argv[2]), 0);
    CHECK_MSG(CLSIDFromProgID(L"VantryAlpaca.Camera", &clsid) != S_OK, "regsvr32 /u removes VantryAlpaca.Camera");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProfileKey);
    CoUninitialize();
    return ReportChecks();
}
