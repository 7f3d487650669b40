#include "automation/DeviceClient.h"

#include "automation/DeviceInUseList.h"
#include "automation/FailureTexts.h"
#include "automation/StringConversion.h"
#include "platform/sync.h"

CDeviceClient::CDeviceClient(const wchar_t *progId) : CDispatchClient(progId) {
    m_pIdentifier = ToAnsi(progId);
    // The driver instance exists already; a refused client releases it again
    // through the base's destructor, which runs because the base is complete.
    if (!DeviceInUseList.TryAdd(m_pIdentifier)) {
        delete[] m_pIdentifier;
        m_pIdentifier = nullptr;
        throw std::runtime_error(DeviceInUseException);
    }
}

CDeviceClient::~CDeviceClient() {
    DeviceInUseList.Remove(m_pIdentifier);
    delete[] m_pIdentifier;
    try {
        Disconnect(0);
    } catch (...) {
        // A driver that cannot take Connected false is released all the same.
    }
}

bool CDeviceClient::IsConnected() {
    try {
        bool connected = false;
        GetBool(L"Connected", connected);
        return connected;
    } catch (...) {
        return false;
    }
}

bool CDeviceClient::Connect(int16_t timeoutMs, bool state) {
    PutBool(L"Connected", state);
    // Read before sleeping: a driver that takes the state at once costs one
    // read and no wait.
    for (int16_t remaining = timeoutMs; remaining > 0; remaining = static_cast<int16_t>(remaining - 100)) {
        if (IsConnected() == state) return true;
        Sleep(100);
    }
    return false;
}
