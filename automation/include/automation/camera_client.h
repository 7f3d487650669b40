// The client of one ASCOM camera driver, with the camera operations the
// plug-in builds on the typed accessors.
#pragma once

#include <cstdint>

#include "automation/device_client.h"

class CCameraClient : public CDeviceClient {
public:
    // Frees the system string once the client exists; when creation throws,
    // the string stays with the caller.
    explicit CCameraClient(BSTR progId);
    // Frees the system string once the client exists or creation failed.
    explicit CCameraClient(platform::UniqueBstr progId);
    // Writes Connected false (failures ignored) before the device client
    // does the same.
    ~CCameraClient();

    // The smaller of MaxBinX and MaxBinY, at least 1.
    int16_t GetMaxBin();
    // Fails with "Camera not in IDLE/READY state" unless CameraState is 0.
    void StartExposure(double seconds, bool light);
    bool IsImageReady();
    void AbortExposure();
    // Copies ImageArray into the host's buffer: 16-bit pixels, each row
    // padded with zeros to a multiple of 4 pixels. False when the array
    // does not have the expected shape or cannot be locked.
    bool ReadImage(int32_t width, int32_t height, uint16_t *buffer);
    void PulseGuide(int16_t direction, int32_t durationMs);
    void SetupDialog();
};
