// The camera object's life, its lock, failure reporting, and the operations
// that only touch the object's own state.
#include <string>

#include "automation/camera_client.h"
#include "platform/dialogs.h"
#include "platform/sync.h"
#include "boundary.h"
#include "vantry/cam_api.h"
#include "mutex_lock.h"

namespace {

// The values that operations without the lock touch must never wait either.
static_assert(std::atomic<int16_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<double>::is_always_lock_free);
// The atomic wrapper must add no padding, so the maximum bin still takes exactly 16 bits at its
// place in the member order given in the header.
static_assert(sizeof(std::atomic<int16_t>) == sizeof(int16_t), "the maximum bin keeps its documented width");

// The last copy that shares the returned owner closes the handle. When mutex creation failed and
// the handle is null, the owner is empty and nothing is ever closed.
std::shared_ptr<void> OwnMutex(void *handle) {
    if (!handle) return nullptr;
    return std::shared_ptr<void>(handle, [](void *h) { CloseHandle(h); });
}

}  // namespace

// m_mutexOwner is built from m_hMutex. This works only because m_hMutex is declared first and
// m_mutexOwner last, so the handle is already set. m_whichCcd starts at -1, meaning no slot is
// chosen, and m_maxAdu starts at the 16-bit maximum.
CCamAPIDll::CCamAPIDll()
    : m_hMutex(CreateMutexA(nullptr, FALSE, nullptr)),
      m_cameraId(ZZCAM2_ASCOM),
      m_whichCcd(-1),
      m_bColor(false),
      m_binX(1),
      m_binY(1),
      m_chipWidth(0),
      m_chipHeight(0),
      m_maxBin(1),
      m_maxAdu(65535),
      m_bCanAbort(false),
      m_bCanStop(false),
      m_bCanGetCoolerPower(false),
      m_bCanSetTemperature(false),
      m_bCanPulseGuide(false),
      m_bHasShutter(true),
      m_bCoolerOn(false),
      m_ccdTemperature(0.0),
      m_coolerPower(0.0),
      m_setPoint(0.0),
      m_subFrameWidth(0),
      m_subFrameHeight(0),
      m_subFrameX(0),
      m_subFrameY(0),
      m_bLinked(false),
      m_mutexOwner(OwnMutex(m_hMutex)) {
    // The exported device id replaces the initialiser's value. Both are 10000 here, so by default
    // the id does not change.
    int32_t id = ZZCAM2_ASCOM;
    CamAPIGetDeviceId(&id);
    m_cameraId = static_cast<enumZZCAM2>(id);
}

// The members are first default-constructed, then CopyFrom overwrites every one of them.
CCamAPIDll::CCamAPIDll(const CCamAPIDll &other) { CopyFrom(other); }

CCamAPIDll &CCamAPIDll::operator=(const CCamAPIDll &other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

// The raw handle and its owner are copied together, so the handle stays open for as long as this
// copy uses it. The atomics are copied through load() because std::atomic has no copy assignment.
void CCamAPIDll::CopyFrom(const CCamAPIDll &o) {
    m_hMutex = o.m_hMutex;
    m_mutexOwner = o.m_mutexOwner;
    m_cameraId = o.m_cameraId;
    m_whichCcd = o.m_whichCcd;
    m_bColor = o.m_bColor;
    m_binX = o.m_binX.load();
    m_binY = o.m_binY.load();
    m_chipWidth = o.m_chipWidth;
    m_chipHeight = o.m_chipHeight;
    m_maxBin = o.m_maxBin.load();
    m_maxAdu = o.m_maxAdu.load();
    m_bCanAbort = o.m_bCanAbort;
    m_bCanStop = o.m_bCanStop;
    m_bCanGetCoolerPower = o.m_bCanGetCoolerPower;
    m_bCanSetTemperature = o.m_bCanSetTemperature;
    m_bCanPulseGuide = o.m_bCanPulseGuide;
    m_bHasShutter = o.m_bHasShutter;
    m_bCoolerOn = o.m_bCoolerOn.load();
    m_ccdTemperature = o.m_ccdTemperature.load();
    m_coolerPower = o.m_coolerPower.load();
    m_setPoint = o.m_setPoint.load();
    m_subFrameWidth = o.m_subFrameWidth.load();
    m_subFrameHeight = o.m_subFrameHeight.load();
    m_subFrameX = o.m_subFrameX.load();
    m_subFrameY = o.m_subFrameY.load();
    m_bLinked = o.m_bLinked.load();
    // From here on, both objects drive the same client. Each one still guards it with the shared
    // mutex.
    m_pDriver = o.m_pDriver;
}

CCamAPIDll::~CCamAPIDll() {
    // No lock, no cooler command: the host destroys an idle object. Dropping
    // the client tells the driver to disconnect, unless a copy still shares it.
    NoThrowVoid([&] { m_pDriver.reset(); });
}

// This returns a reference to the handle field itself, and CMutexLock locks that handle.
void *&CCamAPIDll::GetMutex() { return m_hMutex; }

// Both the flag and a client are required. SetLinked(1) without a client therefore still makes
// driver operations answer CAM_ERR_NOT_LINKED, instead of dereferencing a null client.
bool CCamAPIDll::Linked() const { return m_bLinked && m_pDriver != nullptr; }

// For a failure whose what() is "x", the box reads "ASCOM Interface Exception: x". Even if showing
// the box or disconnecting throws, the answer is still CAM_ERR_NOT_LINKED.
int CCamAPIDll::HandleException(const std::exception &failure) {
    return NoThrow(CAM_ERR_NOT_LINKED, [&] {
        std::string text = "ASCOM Interface Exception: ";
        text += failure.what();
        MessageBoxA(nullptr, text.c_str(), "Error", MB_ICONERROR | MB_OK);
        // Re-enters the lock this thread already holds.
        CCDisconnect(0);
        return CAM_ERR_NOT_LINKED;
    });
}

enumZZCAM2 CCamAPIDll::GetCameraId() { return m_cameraId; }
void CCamAPIDll::SetCameraId(enumZZCAM2 id) { m_cameraId = id; }
// This reports the flag alone. After SetLinked(1) it can answer 1 while Linked() is false.
int CCamAPIDll::GetLinked() { return m_bLinked ? 1 : 0; }
void CCamAPIDll::SetLinked(int linked) { m_bLinked = linked != 0; }
// The export's result is dropped. A null buffer or a size below 1 receives nothing.
void CCamAPIDll::GetDisplayName(char *buffer, int size) { CamAPIGetDisplayName(buffer, size); }
int CCamAPIDll::GetVersion() { return VANTRY_INTERFACE_VERSION; }
int CCamAPIDll::GetLineReadout() { return 0; }
int CCamAPIDll::CCSetShutter(int) { return 0; }
int CCamAPIDll::CCUpdateClock() { return 0; }
int CCamAPIDll::CCSetImageProps(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, void *) { return 0; }

void CCamAPIDll::BeforeDownload(enumZZCAM2 const &, enumWhichCCD2 const &) {
    // Returns only once no other thread is inside a locking operation.
    CMutexLock lock(GetMutex());
}

// This waits for the lock and releases it at once, just like BeforeDownload.
void CCamAPIDll::AfterDownload(enumZZCAM2 const &, enumWhichCCD2 const &) { CMutexLock lock(GetMutex()); }
