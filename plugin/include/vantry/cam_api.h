// The camera plug-in's interface to its host imaging program.
//
// The host loads the library, reads its display name and device id through
// the plain exports, creates one camera object per camera slot with
// AllocObject (imager and guider), calls it only through its virtual table,
// and destroys it through the virtual destructor.
//
// What the host must do:
// - initialise the component model on every thread it calls from;
// - destroy a camera object only when none of its operations is running;
// - pass CCReadoutImage the width and height of the sub-frame being read and
//   a buffer of height x (width rounded up to a multiple of 4) 16-bit pixels.
//
// Threads. The host may call one object from several threads, and both
// objects at once. Each object has one recursive mutex (the object's lock):
// an operation that waits for it holds it for its whole length, across
// driver calls, the connection poll and open message boxes; a driver failure
// re-enters it on the same thread through CCDisconnect. Per slot, the wait
// for the lock and what the operation touches without it:
//
//   wait            slots
//   none            0-7, 14, 15, 19, 20, 28-31: they only record or report
//                   the object's own values. What they touch while another
//                   thread may hold the lock is a lock-free atomic: the link
//                   flag (3, 4), the sub-frame (14), the bin and maximum bin
//                   (15), the maximum ADU (31). The camera id (1, 2) is
//                   touched by those two alone, the display name, version
//                   and line readout (5-7) are constants. The destructor
//                   (0) takes no lock at all: the host destroys an idle
//                   object.
//   100 ms          17 CCIsExposureComplete (then: not complete, driver not
//                   asked), 23 CCQueryTemperature (then: the last stored
//                   temperatures, atomics, driver not asked).
//   without limit   every other slot: 8-13, 16, 18, 21, 22, 24-27, 32, 33.
//                   25, 27, 32 and 33 do nothing but wait and release, so
//                   they return only once no other operation holds the lock.
//
// The guide operation (26) also reads and writes the two process-wide last
// guide directions (atomics) under its own object's lock only; the two
// objects' guide operations are not ordered against each other.
//
// Every operation that talks to the driver runs one skeleton: nothing
// thrown reaches the host, the lock is held throughout, the link is checked,
// and a driver failure becomes HandleException (a message box, the link
// dropped, CAM_ERR_NOT_LINKED).
//
// Integer widths are the host's: int and long are 32-bit signed, unsigned
// int and unsigned long 32-bit unsigned, on every machine (LONG and ULONG
// below).
//
// The virtual table. On Windows the host's compiler gives the destructor
// one table entry, slot 0, which takes flags (bit 0 set: free the object);
// the Windows build declares exactly that entry in place of a virtual
// destructor, so that slot n is table entry n, and the class is final so
// that nothing can be destroyed through a base. On Linux the virtual
// destructor takes two table entries (complete and deleting), so the host's
// slot n >= 1 is table entry n + 1. On 32-bit Windows every member uses the
// host compiler's member convention (this in ECX, callee pops), which is
// also this compiler's default there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/oleauto.h"
#include "vantry/thread_annotations.h"

// The host's camera model identifier. The plug-in only stores it.
enum enumZZCAM2 : int32_t { ZZCAM2_ASCOM = 10000 };
// The camera slot: 0 the imager, 1 the guider.
enum enumWhichCCD2 : int32_t { CCD_IMAGER = 0, CCD_GUIDER = 1 };
enum enumLPTPort2 : int32_t { LPT_NONE = 0, LPT_PORT1 = 1, LPT_PORT2 = 2, LPT_PORT3 = 3 };
enum enumPictureType2 : int32_t {
    PICTURE_LIGHT = 1,
    PICTURE_BIAS = 2,
    PICTURE_DARK = 3,
    PICTURE_FLAT_FIELD = 4,
    PICTURE_AUTO_DARK = 5,
};

// Result codes: 0 success, or one of these.
#define CAM_ERR_NOT_AVAILABLE 206
#define CAM_ERR_NOT_LINKED 215

// The version of the host's plug-in interface this library implements.
#define VANTRY_INTERFACE_VERSION 5

#define VANTRY_DISPLAY_NAME "ASCOM Camera"
#define VANTRY_DEVICE_ID 10000

#if defined(_WIN32)
// The module-definition file names and numbers every export.
#define VANTRY_API
#define VANTRY_FINAL final
#else
#define VANTRY_API __attribute__((visibility("default")))
#define VANTRY_FINAL
#endif

class CCameraClient;

class VANTRY_API CCamAPIDll VANTRY_FINAL {
public:
    CCamAPIDll();
    // A copy refers to the same mutex and driver client as its source; both
    // are shared, so the last owner closes or destroys them.
    CCamAPIDll(const CCamAPIDll &other);
    CCamAPIDll &operator=(const CCamAPIDll &other);

    // The stored driver identifier of a camera slot, as a system string the
    // caller frees (empty when none is chosen, or whichCcd is not a slot),
    // and its colour flag (left as it was when whichCcd is not a slot).
    static wchar_t *GetCameraString(int whichCcd, bool &color);

#if defined(_WIN32)
    // Slot 0 as the host calls it: destroys the object and, with bit 0 of
    // flags set, frees it. Returns the object's address.
    virtual void *DeletingDestructor(unsigned int flags);                     // slot 0
    ~CCamAPIDll();
#else
    virtual ~CCamAPIDll();                                                    // slot 0
#endif
    virtual enumZZCAM2 GetCameraId();                                         // 1
    virtual void SetCameraId(enumZZCAM2 id);                                  // 2
    virtual int GetLinked();                                                  // 3
    virtual void SetLinked(int linked);                                       // 4
    virtual void GetDisplayName(char *buffer, int size);                      // 5
    virtual int GetVersion();                                                 // 6
    virtual int GetLineReadout();                                             // 7
    virtual int CCSettings(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd);  // 8
    virtual int CCEstablishLink(enumLPTPort2 port, int const &whichCcd, enumZZCAM2 camera,
                                enumZZCAM2 &cameraOut, int unused, int &unusedOut);  // 9
    virtual int CCDisconnect(int coolerOff);                                  // 10
    virtual int CCGetChipSize(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &binX,
                              int const &binY, int const &unused, int &width, int &height,
                              int &untouched);                                // 11
    virtual int CCGetNumBins(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int &count);  // 12
    virtual int CCGetBinSizeFromIndex(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd,
                                      int const &index, LONG &binX, LONG &binY);  // 13
    virtual int CCSetBinnedSubFrame(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &left,
                                    int const &top, int const &right, int const &bottom);  // 14
    virtual void CCMakeExposureState(int *state, enumZZCAM2 camera, int bin, int unused1, int unused2,
                                     int unused3);                            // 15
    virtual int CCStartExposure(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, double const &seconds,
                                enumPictureType2 pictureType, int const &unused1, int const &unused2);  // 16
    virtual int CCIsExposureComplete(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, int *complete,
                                     unsigned int *untouched);                // 17
    virtual int CCEndExposure(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, int const &endEarly,
                              int const &unused);                             // 18
    virtual int CCReadoutLine(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &a,
                              int const &b, int const &c, unsigned char *buffer);  // 19
    virtual int CCDumpLines(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &a,
                            unsigned int const &b);                           // 20
    virtual int CCReadoutImage(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &width,
                               int const &height, int const &unused, unsigned char *buffer);  // 21
    virtual int CCRegulateTemp(int coolerOn, double const &setPoint);         // 22
    virtual int CCQueryTemperature(double &ccdTemperature, double &coolerPower, char *unusedText,
                                   int unusedSize, int &coolerOn, double &setPoint);  // 23
    virtual int CCGetRecommendedSetpoint(double &setPoint);                   // 24
    virtual int CCSetFan(int const &on);                                      // 25
    virtual int CCActivateRelays(int const &xPlus, int const &xMinus, int const &yPlus, int const &yMinus,
                                 int const &unused, int const &stopA, int const &stopB);  // 26
    virtual int CCPulseOut(unsigned int a, int b, enumZZCAM2 const &camera);  // 27
    virtual int CCSetShutter(int open);                                       // 28
    virtual int CCUpdateClock();                                              // 29
    virtual int CCSetImageProps(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &a,
                                void *props);                                 // 30
    virtual int GetFullDynamicRange(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd,
                                    ULONG &maximum);                          // 31
    virtual void BeforeDownload(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd);  // 32
    virtual void AfterDownload(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd);   // 33

private:
    // The entries the Windows host imports by their decorated names and that
    // differ from this compiler's (constructors that return the object, the
    // host's exception type) are thunks that reach in here.
    friend struct CCamAPIDllHostAbi;

    void *&GetMutex();
    // Reports a driver failure and drops the link; the caller holds the lock.
    int HandleException(const std::exception &failure);
    // The skeleton of an operation that talks to the driver: under the lock
    // (waiting waitMs), `answer` may answer at once; otherwise the link is
    // checked and `body` runs, a driver failure in it becoming
    // HandleException. Nothing escapes to the host.
    template <typename Answer, typename Body>
    int DriverOperation(DWORD waitMs, Answer &&answer, Body &&body);
    template <typename Body>
    int DriverOperation(Body &&body);
    // An operation that needs the lock only: waits without limit, and
    // answers 0 should anything escape `body`.
    template <typename Body>
    int LockedOperation(Body &&body);
    // Runs driver calls under the lock, turning a failure into HandleException.
    template <typename Calls>
    int ReportingDriverFailure(Calls &&calls);
    void CopyFrom(const CCamAPIDll &other);
    // Creates the driver client, connects it and reads its figures.
    void LinkDriver(platform::UniqueBstr identifier);
    bool Linked() const;

    // Values written by the operations that take no lock, values they read
    // while the link may be writing them, and values handed out after a
    // timed-out wait, are single-value lock-free atomics: those operations
    // must not wait for the object's lock, yet may run beside one that holds
    // it. The rest are written only under the lock (the link, the settings
    // command); the order and widths below are the documented layout.
    void *m_hMutex;                                 // 1
    enumZZCAM2 m_cameraId;                          // 2
    int32_t m_whichCcd VANTRY_GUARDED_BY(m_hMutex); // 3
    bool m_bColor VANTRY_GUARDED_BY(m_hMutex);      // 4
    std::atomic<int32_t> m_binX;                    // 5
    std::atomic<int32_t> m_binY;                    // 6
    int32_t m_chipWidth VANTRY_GUARDED_BY(m_hMutex); // 7
    int32_t m_chipHeight VANTRY_GUARDED_BY(m_hMutex); // 8
    std::atomic<int16_t> m_maxBin;                  // 9
    std::atomic<uint32_t> m_maxAdu;                 // 10
    bool m_bCanAbort VANTRY_GUARDED_BY(m_hMutex);   // 11
    bool m_bCanStop VANTRY_GUARDED_BY(m_hMutex);    // 12
    bool m_bCanGetCoolerPower VANTRY_GUARDED_BY(m_hMutex); // 13
    bool m_bCanSetTemperature VANTRY_GUARDED_BY(m_hMutex); // 14
    bool m_bCanPulseGuide VANTRY_GUARDED_BY(m_hMutex); // 15
    bool m_bHasShutter VANTRY_GUARDED_BY(m_hMutex); // 16
    std::atomic<bool> m_bCoolerOn;                  // 17
    std::atomic<double> m_ccdTemperature;           // 18
    std::atomic<double> m_coolerPower;              // 19
    std::atomic<double> m_setPoint;                 // 20
    std::atomic<int32_t> m_subFrameWidth;           // 21
    std::atomic<int32_t> m_subFrameHeight;          // 22
    std::atomic<int32_t> m_subFrameX;               // 23
    std::atomic<int32_t> m_subFrameY;               // 24
    std::atomic<bool> m_bLinked;                    // 25
    std::shared_ptr<CCameraClient> m_pDriver VANTRY_GUARDED_BY(m_hMutex); // 26
    // Keeps the mutex alive for as long as any copy refers to it.
    std::shared_ptr<void> m_mutexOwner;
};

extern "C" {
VANTRY_API BOOL WINAPI DllMain(void *instance, DWORD reason, void *reserved);
VANTRY_API int CamAPIGetDisplayName(char *buffer, int size);
VANTRY_API int CamAPIGetDeviceId(int32_t *id);
VANTRY_API CCamAPIDll *AllocObject();
}

// The host resolves these by ordinal as well as by name.
#define VANTRY_ORDINAL_DLLMAIN 20
#define VANTRY_ORDINAL_DISPLAY_NAME 21
#define VANTRY_ORDINAL_DEVICE_ID 22
#define VANTRY_ORDINAL_ALLOC_OBJECT 24
