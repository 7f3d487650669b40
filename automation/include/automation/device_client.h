// A dispatch client for a device: entered in DeviceInUseList for its whole
// life, with the Connected protocol of ASCOM devices (write the property,
// then read it back every 100 ms until the wanted state or the time-out).
#pragma once

#include <memory>

#include "automation/dispatch_client.h"

// The connection time-out, in milliseconds: a 16-bit count, as the device
// protocol has it.
using ConnectTimeoutMs = int16_t;

class CDeviceClient : public CDispatchClient {
public:
    // Throws as the base, or "Selected ASCOM device is already in use!".
    explicit CDeviceClient(const wchar_t *progId);
    // Leaves the list, then writes Connected false (failures ignored).
    ~CDeviceClient();

    // A failed read answers false.
    bool IsConnected();
    // Throws only when the write of Connected fails.
    bool Connect(ConnectTimeoutMs timeoutMs, bool state);
    bool Disconnect(ConnectTimeoutMs timeoutMs) { return Connect(timeoutMs, false); }

    const char *Identifier() const { return m_identifier.get(); }

    // How often Connect reads Connected back.
    static constexpr DWORD kConnectPollMs = 100;

private:
    // This very storage is the client's entry in DeviceInUseList.
    std::unique_ptr<char[]> m_identifier;
};
