// Establishing and dropping the link to the chosen driver.
#include "colour_enabler.h"
#include "driver_operation.h"
#include "automation/camera_client.h"
#include "automation/failure_texts.h"
#include "platform/dialogs.h"

namespace {
// How long the link waits for the driver to report itself connected.
constexpr ConnectTimeoutMs kConnectTimeoutMs = 5000;
}  // namespace

int CCamAPIDll::CCEstablishLink(enumLPTPort2, int const &whichCcd, enumZZCAM2, enumZZCAM2 &, int, int &) {
    return NoThrow(CAM_ERR_NOT_LINKED, [&] {
        CMutexLock lock(GetMutex());
        m_whichCcd = whichCcd;
        if (m_bLinked) return 0;

        platform::UniqueBstr identifier(GetCameraString(m_whichCcd, m_bColor));
        if (SysStringLen(identifier.get()) == 0) {
            identifier.reset();
            MessageBoxA(nullptr, "No ASCOM Camera Selected (Check Settings)", "Error", MB_ICONERROR | MB_OK);
            return CAM_ERR_NOT_AVAILABLE;
        }
        int result = ReportingDriverFailure([&] {
            // The colour enabler's result does not matter to the link.
            if (m_bColor) CallColourEnabler(m_whichCcd);
            LinkDriver(std::move(identifier));
            return 0;
        });
        if (result == 0) m_bLinked = true;
        return result;
    });
}

void CCamAPIDll::LinkDriver(platform::UniqueBstr identifier) {
    // A client left behind after the host cleared the flag itself is
    // dropped first, so its driver is disconnected and leaves the in-use list.
    m_pDriver.reset();
    m_pDriver = std::make_shared<CCameraClient>(std::move(identifier));

    if (!m_pDriver->Connect(kConnectTimeoutMs, true)) throw std::runtime_error(ConnectTimedOutException);

    int32_t width = 0;
    m_pDriver->GetInt(L"CameraXSize", width);
    // The host's buffers want a width divisible by 4.
    while (width % 4 != 0) --width;
    m_chipWidth = width;
    m_pDriver->GetInt(L"CameraYSize", m_chipHeight);

    m_pDriver->GetBool(L"CanSetCCDTemperature", m_bCanSetTemperature);
    m_pDriver->GetBool(L"CanGetCoolerPower", m_bCanGetCoolerPower);
    m_pDriver->GetBool(L"HasShutter", m_bHasShutter);
    m_pDriver->GetBool(L"CanAbortExposure", m_bCanAbort);
    m_pDriver->GetBool(L"CanStopExposure", m_bCanStop);
    m_pDriver->GetBool(L"CanPulseGuide", m_bCanPulseGuide);
    m_maxBin = m_pDriver->GetMaxBin();

    try {
        int32_t maxAdu = 0;
        m_pDriver->GetInt(L"MaxADU", maxAdu);
        m_maxAdu = static_cast<uint32_t>(maxAdu);
    } catch (...) {
        // Not every driver knows its maximum ADU; the previous value stands.
    }
}

int CCamAPIDll::CCDisconnect(int coolerOff) {
    return LockedOperation([&] {
        if (coolerOff != 0 && m_bLinked && m_pDriver) CCRegulateTemp(0, m_setPoint.load());
        if (m_bLinked) {
            SetLinked(0);
            m_bLinked = false;
        }
        // Also a client left behind while the flag was clear.
        if (m_pDriver) m_pDriver.reset();
        return 0;
    });
}
