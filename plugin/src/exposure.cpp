// One exposure through the driver: start, completion poll, early end, and
// the readout into the host's buffer.
#include "automation/camera_client.h"
#include "automation/failure_texts.h"
#include "driver_operation.h"
#include "platform/dialogs.h"

// Binning and the sub-frame come from the atomics that earlier lock-free calls recorded. The
// camera slot argument is not used.
int CCamAPIDll::CCStartExposure(enumZZCAM2 const &, enumWhichCCD2, double const &seconds,
                                enumPictureType2 pictureType, int const &, int const &) {
    return DriverOperation([&] {
        // Any picture type outside 1 to 5 answers CAM_ERR_NOT_AVAILABLE before anything is sent to
        // the driver.
        if (pictureType < PICTURE_LIGHT || pictureType > PICTURE_AUTO_DARK) return CAM_ERR_NOT_AVAILABLE;
        // Flat fields expose lit, like light frames. Bias, dark and auto-dark frames start with
        // light false.
        const bool light = pictureType == PICTURE_LIGHT || pictureType == PICTURE_FLAT_FIELD;
        m_pDriver->PutInt(L"BinX", m_binX);
        m_pDriver->PutInt(L"BinY", m_binY);
        m_pDriver->PutInt(L"StartX", m_subFrameX);
        m_pDriver->PutInt(L"StartY", m_subFrameY);
        m_pDriver->PutInt(L"NumX", m_subFrameWidth);
        m_pDriver->PutInt(L"NumY", m_subFrameHeight);
        // The box blocks while the lock is held. Untimed operations wait, and the timed ones
        // return their stored answers.
        if (!light && !m_bHasShutter)
            MessageBoxA(nullptr, "Dark Frame: Cover your camera", "Dark Frame", MB_ICONINFORMATION | MB_OK);
        // The exposure starts only after all six geometry values have been put, so it uses them.
        m_pDriver->StartExposure(seconds, light);
        return 0;
    });
}

int CCamAPIDll::CCIsExposureComplete(enumZZCAM2 const &, enumWhichCCD2, int *complete, unsigned int *) {
    return DriverOperation(
        kShortLockWaitMs,
        [&](const CMutexLock &lock) {
            // Setting complete to 0 before the timeout check means every early answer, including
            // not linked, reports not complete.
            if (complete) *complete = 0;
            // Another operation holds the lock: not complete yet.
            return lock.TimedOut() ? EarlyAnswer(0) : EarlyAnswer();
        },
        [&] {
            // A lost connection is thrown so that it goes through HandleException: a message box,
            // the link dropped, and CAM_ERR_NOT_LINKED.
            if (!m_pDriver->IsConnected()) throw std::runtime_error(LostConnectionException);
            bool ready = m_pDriver->IsImageReady();
            if (complete) *complete = ready ? 1 : 0;
            return 0;
        });
}

// When endEarly is 0, the answer is 0 without checking the link or calling the driver.
// StopExposure is preferred to aborting.
int CCamAPIDll::CCEndExposure(enumZZCAM2 const &, enumWhichCCD2, int const &endEarly, int const &) {
    return DriverOperation(
        INFINITE, [&](const CMutexLock &) { return endEarly == 0 ? EarlyAnswer(0) : EarlyAnswer(); },
        [&] {
            if (m_bCanStop)
                m_pDriver->Call(L"StopExposure");
            else if (m_bCanAbort)
                m_pDriver->AbortExposure();
            else
                return CAM_ERR_NOT_AVAILABLE;
            return 0;
        });
}

// This reports success and leaves the buffer untouched.
int CCamAPIDll::CCReadoutLine(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, int const &, int const &,
                              unsigned char *) {
    return 0;
}

int CCamAPIDll::CCDumpLines(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, unsigned int const &) {
    return 0;
}

// The buffer is read as 16-bit pixels of the host's width and height, with each row padded up to a
// multiple of 4. When ReadImage returns false, that becomes a driver failure.
int CCamAPIDll::CCReadoutImage(enumZZCAM2 const &, enumWhichCCD2 const &, int const &width, int const &height,
                               int const &, unsigned char *buffer) {
    return DriverOperation([&] {
        if (!m_pDriver->ReadImage(width, height, reinterpret_cast<uint16_t *>(buffer)))
            throw std::runtime_error(ImageNotAccessibleException);
        return 0;
    });
}
