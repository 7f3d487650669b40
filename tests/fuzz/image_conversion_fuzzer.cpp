// Fuzzes the readout of a driver's ImageArray into the host's buffer: any
// element type, any number of dimensions, any bounds, a variant whose type
// disagrees with its array, and any size the host asks for. An image must
// be taken exactly when it is a two-dimensional integer array from 0 to the
// host's width and height; then every pixel is the element's low 16 bits,
// rows padded with zeros to a multiple of 4; otherwise nothing is written.
//
// Input: byte 0 the element type, byte 1 how the variant holds the array,
// byte 2 the dimensions, then per dimension 2 bytes of element count and a
// lower-bound selector, then the host's width and height selectors; what is
// left fills the elements.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "automation/camera_client.h"
#include "automation/device_in_use_list.h"
#include "automation/failure_texts.h"
#include "automation/image_copy.h"
#include "platform/raii.h"
#include "platform/registry.h"

// The plug-in library defines these with its other process-wide objects.
const std::runtime_error LostConnectionException("Lost connection to ASCOM Camera");
const std::runtime_error ImageNotAccessibleException("Image data could not be accessed from Camera");
const std::runtime_error ConnectTimedOutException("Connection to ASCOM Camera timed out");
const std::runtime_error NotIdleException("Camera not in IDLE/READY state");
const std::runtime_error DeviceInUseException("Selected ASCOM device is already in use!");
CDeviceInUseList DeviceInUseList;

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "image conversion fault: %s\n", what);
    std::abort();
}

void require(bool held, const char *what) {
    if (!held) fault(what);
}

// The value the driver answers for ImageArray, replaced for every input.
VARIANT imageValue;

constexpr DISPID kImageArray = 1, kConnected = 2;

class Driver final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT *count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *names, UINT, LCID, DISPID *ids) override {
        const std::wstring name = names[0];
        if (name == L"ImageArray") return ids[0] = kImageArray, S_OK;
        if (name == L"Connected") return ids[0] = kConnected, S_OK;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *, VARIANT *result, EXCEPINFO *,
                   UINT *) override {
        if (id == kConnected) {
            if ((flags & DISPATCH_PROPERTYGET) && result) {
                result->vt = VT_BOOL;
                result->boolVal = VARIANT_FALSE;
            }
            return S_OK;
        }
        return result ? VariantCopy(result, &imageValue) : E_INVALIDARG;
    }
};

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *, REFIID riid, void **ppv) override { return driver.QueryInterface(riid, ppv); }
    HRESULT LockServer(BOOL) override { return S_OK; }
    Driver driver;
};

// One camera client for the whole run, on a registry of the run's own.
CCameraClient *MakeClient() {
    static char directory[] = "/tmp/image-fuzz-XXXXXX";
    require(mkdtemp(directory) != nullptr, "no scratch folder");
    setenv("PLATFORM_REGISTRY", (std::string(directory) + "/registry.sqlite3").c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    static Factory factory;
    const CLSID clsid{0x1f0a2b3c, 0x4d5e, 0x6f70, {0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8}};
    DWORD cookie = 0;
    require(SUCCEEDED(CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)),
            "class not registered");
    wchar_t wide[64];
    StringFromGUID2(clsid, wide, 64);
    std::string text;
    for (const wchar_t *c = wide; *c; ++c) text += static_cast<char>(*c);
    platform::UniqueRegKey key;
    require(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Fuzz.Camera\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr) == ERROR_SUCCESS,
            "no class key");
    RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    return new CCameraClient(SysAllocString(L"Fuzz.Camera"));
}

constexpr VARTYPE kTypes[] = {VT_I2,  VT_UI2, VT_I4,   VT_UI4,  VT_INT,  VT_UINT,    VT_R8,
                              VT_R4,  VT_I1,  VT_UI1,  VT_BOOL, VT_BSTR, VT_VARIANT, VT_ERROR};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr size_t kMaxElements = 1 << 16;

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= uint32_t{byte()} << (8 * i);
        return w;
    }
    const uint8_t *rest(size_t &length) const {
        length = size_ - at_;
        return data_ + at_;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

LONG LowerBound(Input &in, ULONG count) {
    switch (in.byte() % 5) {
        case 0: return 0;
        case 1: return static_cast<int8_t>(in.byte());
        case 2: return static_cast<LONG>(INT32_MAX - static_cast<int64_t>(count) + 1);  // upper bound INT32_MAX
        case 3: return INT32_MIN;
        default: return static_cast<LONG>(in.word());
    }
}

int32_t HostSize(Input &in, ULONG count) {
    switch (in.byte() % 5) {
        case 0: return static_cast<int32_t>(count);
        case 1: return static_cast<int32_t>(count) + 1;
        case 2: return static_cast<int32_t>(count) - 1;
        case 3: return INT32_MIN;
        default: return static_cast<int32_t>(in.word());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CCameraClient *client = MakeClient();
    Input in(data, size);

    const VARTYPE elementType = kTypes[in.byte() % kTypeCount];
    const uint8_t holding = in.byte();
    const UINT dims = 1 + in.byte() % 3;
    std::vector<SAFEARRAYBOUND> bounds(dims);
    size_t elements = 1;
    for (SAFEARRAYBOUND &b : bounds) {
        b.cElements = in.byte() | (ULONG{in.byte()} << 8);
        if (b.cElements != 0 && elements * b.cElements > kMaxElements) b.cElements = 1;
        elements *= b.cElements;
        b.lLbound = LowerBound(in, b.cElements);
    }
    const int32_t width = HostSize(in, bounds[0].cElements);
    const int32_t height = HostSize(in, dims > 1 ? bounds[1].cElements : 1);

    SAFEARRAY *array = SafeArrayCreate(elementType, dims, bounds.data());
    if (!array) return 0;  // bounds no array can have
    size_t length = 0;
    const uint8_t *fill = in.rest(length);
    const bool plain = elementType != VT_BSTR && elementType != VT_VARIANT;
    if (plain) std::memcpy(array->pvData, fill, std::min(length, elements * SafeArrayGetElemsize(array)));

    // How the variant holds it: as it is, under another element type, as a
    // null array, or not as an array at all.
    VariantClear(&imageValue);
    switch (holding % 4) {
        case 0: imageValue.vt = VT_ARRAY | elementType; imageValue.parray = array; break;
        case 1: imageValue.vt = VT_ARRAY | kTypes[(holding >> 2) % kTypeCount]; imageValue.parray = array; break;
        case 2: imageValue.vt = VT_ARRAY | elementType; imageValue.parray = nullptr; SafeArrayDestroy(array); break;
        default: imageValue.vt = VT_I4; imageValue.lVal = 1; SafeArrayDestroy(array); break;
    }

    const bool integer = elementType == VT_I2 || elementType == VT_UI2 || elementType == VT_I4 ||
                         elementType == VT_UI4 || elementType == VT_INT || elementType == VT_UINT;
    const bool expected = holding % 4 < 2 && integer && dims == 2 && bounds[0].lLbound == 0 &&
                          bounds[1].lLbound == 0 && int64_t{width} == bounds[0].cElements &&
                          int64_t{height} == bounds[1].cElements;

    // The host's buffer, with a marker word after it; room only when the
    // request could be an image at all.
    const bool room = width > 0 && height > 0 && int64_t{width} * height <= int64_t{kMaxElements};
    const size_t pixels = room ? static_cast<size_t>(PaddedRowPixels(width) * height) : 0;
    std::vector<uint16_t> buffer(pixels + 1, 0xBEEF);

    bool taken = false;
    try {
        taken = client->ReadImage(width, height, buffer.data());
    } catch (...) {
        fault("the readout threw");
    }
    require(taken == expected, taken ? "took an array that is no image of that size" : "refused a good image");
    if (!taken) {
        for (uint16_t p : buffer) require(p == 0xBEEF, "wrote into the buffer of a refused image");
        return 0;
    }
    const size_t elementSize = SafeArrayGetElemsize(imageValue.parray);
    const auto *source = static_cast<const uint8_t *>(imageValue.parray->pvData);
    const int64_t stride = PaddedRowPixels(width);
    for (int32_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < stride; ++x) {
            uint16_t want = 0;
            if (x < width) std::memcpy(&want, source + (static_cast<size_t>(y) * width + x) * elementSize, 2);
            require(buffer[static_cast<size_t>(y * stride + x)] == want, "a pixel is not its element's low 16 bits");
        }
    }
    require(buffer[pixels] == 0xBEEF, "wrote past the host's rows");
    return 0;
}
