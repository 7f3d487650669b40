// A dispatch client for a device: entered in DeviceInUseList for its whole
// life, with the Connected protocol of ASCOM devices (write the property,
// then read it back every 100 ms until the wanted state or the time-out).
#pragma once

#include "automation/DispatchClient.h"

class CDeviceClient : public CDispatchClient {
public:
    // Throws as the base, or "Selected ASCOM device is already in use!".
    explicit CDeviceClient(const wchar_t *progId);
    // Leaves the list, then writes Connected false (failures ignored).
    ~CDeviceClient();

    // A failed read answers false.
    bool IsConnected();
    // Throws only when the write of Connected fails.
    bool Connect(int16_t timeoutMs, bool state);
    bool Disconnect(int16_t timeoutMs) { return Connect(timeoutMs, false); }

    const char *Identifier() const { return m_pIdentifier; }

private:
    char *m_pIdentifier = nullptr;
};
