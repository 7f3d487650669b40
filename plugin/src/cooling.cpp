// Temperature report and regulation, and guide relays turned into pulses.
#include <atomic>

#include "automation/camera_client.h"
#include "driver_operation.h"

namespace {

enum GuideDirection : int32_t { kNorth = 0, kSouth = 1, kEast = 2, kWest = 3 };

// Shared by the imager and the guider: the direction of the zero-length
// pulse that quiets an axis is the one that axis moved last, whichever
// object moved it.
std::atomic<int32_t> LastXDirection{kEast};
std::atomic<int32_t> LastYDirection{kNorth};

void PulseLast(CCameraClient &driver, const std::atomic<int32_t> &last) {
    driver.PulseGuide(static_cast<int16_t>(last.load()), 0);
}

// The host's values pass unchanged; wrap-around keeps extreme ones defined.
int32_t Difference(int a, int b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// One axis of a relay request: (plus, minus) becomes a pulse of their
// difference in the plus or minus direction, or a quiet zero-length pulse.
void PulseAxis(CCameraClient &driver, int plus, int minus, std::atomic<int32_t> &last, int32_t plusDirection,
               int32_t minusDirection) {
    if (plus == 0 && minus == 0) {
        PulseLast(driver, last);
    } else if (plus > minus) {
        last = plusDirection;
        driver.PulseGuide(static_cast<int16_t>(plusDirection), Difference(plus, minus));
    } else if (plus < minus) {
        last = minusDirection;
        driver.PulseGuide(static_cast<int16_t>(minusDirection), Difference(minus, plus));
    }
}

}  // namespace

int CCamAPIDll::CCQueryTemperature(double &ccdTemperature, double &coolerPower, char *, int, int &coolerOn,
                                   double &setPoint) {
    auto report = [&] {
        ccdTemperature = m_ccdTemperature;
        coolerPower = m_coolerPower;
        coolerOn = m_bCoolerOn ? 1 : 0;
        setPoint = m_setPoint;
        return 0;
    };
    return DriverOperation(
        kShortLockWaitMs,
        [&](const CMutexLock &lock) {
            // Another operation holds the lock: the last stored values.
            return lock.TimedOut() ? EarlyAnswer(report()) : EarlyAnswer();
        },
        [&] {
            m_bCoolerOn = false;
            m_ccdTemperature = 0.0;
            m_setPoint = 0.0;
            if (m_bCanSetTemperature) {
                bool on = false;
                double value = 0.0;
                m_pDriver->GetBool(L"CoolerOn", on);
                m_bCoolerOn = on;
                m_pDriver->GetDouble(L"CCDTemperature", value);
                m_ccdTemperature = value;
                m_pDriver->GetDouble(L"SetCCDTemperature", value);
                m_setPoint = value;
            }
            if (m_bCanGetCoolerPower && m_bCoolerOn) {
                double power = 0.0;
                m_pDriver->GetDouble(L"CoolerPower", power);
                m_coolerPower = power;
            } else {
                m_coolerPower = 0.0;
            }
            return report();
        });
}

int CCamAPIDll::CCRegulateTemp(int coolerOn, double const &setPoint) {
    return DriverOperation([&] {
        if (!m_bCanSetTemperature) return 0;
        m_bCoolerOn = coolerOn != 0;
        m_setPoint = setPoint;
        m_pDriver->PutBool(L"CoolerOn", m_bCoolerOn);
        m_pDriver->PutDouble(L"SetCCDTemperature", m_setPoint);
        return 0;
    });
}

int CCamAPIDll::CCGetRecommendedSetpoint(double &setPoint) {
    return LockedOperation([&] {
        setPoint = 0.0;
        return 0;
    });
}

int CCamAPIDll::CCSetFan(int const &) {
    return LockedOperation([&] {
        return 0;
    });
}

int CCamAPIDll::CCPulseOut(unsigned int, int, enumZZCAM2 const &) {
    return LockedOperation([&] {
        return 0;
    });
}

int CCamAPIDll::CCActivateRelays(int const &xPlus, int const &xMinus, int const &yPlus, int const &yMinus,
                                 int const &, int const &stopA, int const &stopB) {
    return DriverOperation([&] {
        if (!m_bCanPulseGuide) return CAM_ERR_NOT_AVAILABLE;
        // A driver failure mid-pulse is reported like any other: pulses
        // already sent stay sent, and the link is dropped.
        if (stopA != 0 || stopB != 0) {
            PulseLast(*m_pDriver, LastYDirection);
            PulseLast(*m_pDriver, LastXDirection);
            return 0;
        }
        PulseAxis(*m_pDriver, xPlus, xMinus, LastXDirection, kEast, kWest);
        PulseAxis(*m_pDriver, yPlus, yMinus, LastYDirection, kNorth, kSouth);
        return 0;
    });
}
