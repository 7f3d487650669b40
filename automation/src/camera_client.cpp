/*
 * Wraps a camera driver reached through automation. Each member reads or writes one named driver
 * property, or calls one named method, through the dispatch helpers of its base classes.
 * StartExposure checks CameraState before sending anything. ReadImage accepts ImageArray only as a
 * two-dimensional integer array whose bounds match the requested size, and only then copies it
 * into the host's buffer.
 */
#include "automation/camera_client.h"

#include <algorithm>

#include "automation/failure_texts.h"
#include "automation/image_copy.h"

// The string is freed once the base has been built from it, so this overload takes over the
// caller's BSTR.
CCameraClient::CCameraClient(BSTR progId) : CDeviceClient(progId) { SysFreeString(progId); }

CCameraClient::CCameraClient(platform::UniqueBstr progId) : CDeviceClient(progId.get()) {}

CCameraClient::~CCameraClient() {
    try {
        Disconnect(0);
    } catch (...) {
        // Ignored: the client goes whatever the driver answers.
    }
}

int16_t CCameraClient::GetMaxBin() {
    int16_t x = 0, y = 0;
    GetShort(L"MaxBinX", x);
    GetShort(L"MaxBinY", y);
    // Example: MaxBinX 4 and MaxBinY 2 give 2, while a zero or negative answer on either axis
    // gives 1.
    int16_t smaller = std::min(x, y);
    return smaller < 1 ? int16_t{1} : smaller;
}

void CCameraClient::StartExposure(double seconds, bool light) {
    int16_t state = 0;
    GetShort(L"CameraState", state);
    // A nonzero CameraState throws NotIdleException, and no exposure is requested.
    if (state != 0) throw std::runtime_error(NotIdleException);

    // The automation convention stores the last argument first.
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BOOL;
    args[0].boolVal = light ? VARIANT_TRUE : VARIANT_FALSE;
    VariantInit(&args[1]);
    args[1].vt = VT_R8;
    args[1].dblVal = seconds;
    DISPPARAMS params{args, nullptr, 2, 0};
    CallMethod(L"StartExposure", params);
}

bool CCameraClient::IsImageReady() {
    bool ready = false;
    GetBool(L"ImageReady", ready);
    return ready;
}

void CCameraClient::AbortExposure() { Call(L"AbortExposure"); }

bool CCameraClient::ReadImage(int32_t width, int32_t height, uint16_t *buffer) {
    platform::UniqueVariant value;
    GetProperty(L"ImageArray", *value.get());
    // The value owns the array; it is destroyed on every path out of here.
    if (!(value->vt & VT_ARRAY) || !value->parray) return false;
    SAFEARRAY *array = value->parray;

    VARTYPE elementType = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &elementType))) elementType = value->vt & ~VT_ARRAY;
    if (!IsIntegerImageElement(elementType, SafeArrayGetElemsize(array))) return false;
    if (SafeArrayGetDim(array) != 2) return false;

    // In 64 bits: the host may ask for any size, INT_MIN included, and no
    // array has an upper bound below INT_MIN.
    LONG upperX = 0, upperY = 0, lowerX = 0, lowerY = 0;
    // Example: width 4096 needs an upper bound of 4095, and both lower bounds must be 0.
    if (FAILED(SafeArrayGetUBound(array, 1, &upperX)) || int64_t{upperX} != int64_t{width} - 1) return false;
    if (FAILED(SafeArrayGetUBound(array, 2, &upperY)) || int64_t{upperY} != int64_t{height} - 1) return false;
    if (FAILED(SafeArrayGetLBound(array, 1, &lowerX)) || lowerX != 0) return false;
    if (FAILED(SafeArrayGetLBound(array, 2, &lowerY)) || lowerY != 0) return false;

    platform::SafeArrayDataAccess data(array);
    if (!data) return false;
    CopyImageRows(data.data(), SafeArrayGetElemsize(array), width, height, buffer);
    return true;
}

void CCameraClient::PulseGuide(int16_t direction, int32_t durationMs) {
    // The arguments go in reverse order again, with the duration first, so the driver receives
    // direction and then duration.
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    args[0].lVal = durationMs;
    VariantInit(&args[1]);
    args[1].vt = VT_I2;
    args[1].iVal = direction;
    DISPPARAMS params{args, nullptr, 2, 0};
    CallMethod(L"PulseGuide", params);
}

void CCameraClient::SetupDialog() { Call(L"SetupDialog"); }
