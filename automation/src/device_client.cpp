#include "automation/device_client.h"

#include "automation/device_in_use_list.h"
#include "automation/failure_texts.h"
#include "automation/string_conversion.h"
#include "platform/sync.h"

CDeviceClient::CDeviceClient(const wchar_t *progId) : CDispatchClient(progId), m_identifier(ToAnsi(progId)) {
    // The driver instance exists already; a refused client releases it again
    // through the base's destructor, which runs because the base is complete.
    if (!DeviceInUseList.TryAdd(m_identifier.get())) throw std::runtime_error(DeviceInUseException);
}

CDeviceClient::~CDeviceClient() {
    DeviceInUseList.Remove(m_identifier.get());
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

bool CDeviceClient::Connect(ConnectTimeoutMs timeoutMs, bool state) {
    PutBool(L"Connected", state);
    // Read before sleeping: a driver that takes the state at once costs one
    // read and no wait.
    for (ConnectTimeoutMs remaining = timeoutMs; remaining > 0;
         remaining = static_cast<ConnectTimeoutMs>(remaining - kConnectPollMs)) {
        if (IsConnected() == state) return true;
        Sleep(kConnectPollMs);
    }
    return false;
}
