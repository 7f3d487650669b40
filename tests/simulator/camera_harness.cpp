#include "camera_harness.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace simtest {

double Image::mean() const {
    double sum = 0;
    for (int32_t v : pixels) sum += v;
    return pixels.empty() ? 0.0 : sum / static_cast<double>(pixels.size());
}

double Image::median() const {
    std::vector<int32_t> sorted(pixels);
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
}

std::pair<int, int> Image::peak(int margin) const {
    std::pair<int, int> best{-1, -1};
    int32_t bestValue = INT32_MIN;
    for (int y = margin; y < height - margin; ++y)
        for (int x = margin; x < width - margin; ++x)
            if (at(x, y) > bestValue) {
                bestValue = at(x, y);
                best = {x, y};
            }
    return best;
}

std::pair<double, double> Image::centroid(int x, int y, int reach) const {
    double background = median(), sum = 0, sx = 0, sy = 0;
    for (int j = std::max(0, y - reach); j <= std::min<int>(height - 1, y + reach); ++j)
        for (int i = std::max(0, x - reach); i <= std::min<int>(width - 1, x + reach); ++i) {
            double w = std::max(0.0, at(i, j) - background);
            sum += w;
            sx += w * i;
            sy += w * j;
        }
    return {sx / sum, sy / sum};
}

CallResult CameraClient::dispatch(const wchar_t *name, WORD flags, std::vector<VARIANT> reversedArgs,
                                  bool namedPut) const {
    CallResult result;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    result.hr = camera_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(result.hr)) return result;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversedArgs.data(), namedPut ? &putId : nullptr, static_cast<UINT>(reversedArgs.size()),
                      namedPut ? 1u : 0u};
    platform::UniqueExcepInfo info;
    UINT argError = 0;
    result.hr = camera_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                namedPut ? nullptr : result.value.get(), info.get(), &argError);
    if (info->bstrDescription) result.error.assign(info->bstrDescription, SysStringLen(info->bstrDescription));
    return result;
}

CallResult CameraClient::get(const wchar_t *name) const {
    return dispatch(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, false);
}

CallResult CameraClient::put(const wchar_t *name, VARIANT value) const {
    return dispatch(name, DISPATCH_PROPERTYPUT, {value}, true);
}

CallResult CameraClient::call(const wchar_t *name, std::vector<VARIANT> args) const {
    std::reverse(args.begin(), args.end());
    return dispatch(name, DISPATCH_METHOD, std::move(args), false);
}

namespace {
std::string narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

void expectOk(const CallResult &r, const wchar_t *name) {
    EXPECT_TRUE(r.ok()) << narrow(name) << " failed: 0x" << std::hex << r.hr << " " << narrow(r.error);
}
}  // namespace

bool CameraClient::getBool(const wchar_t *name) const {
    CallResult r = get(name);
    expectOk(r, name);
    EXPECT_EQ(r.value->vt, VT_BOOL) << narrow(name);
    return r.value->vt == VT_BOOL && r.value->boolVal != VARIANT_FALSE;
}

LONG CameraClient::getLong(const wchar_t *name) const {
    CallResult r = get(name);
    expectOk(r, name);
    if (r.value->vt == VT_I2) return r.value->iVal;
    EXPECT_EQ(r.value->vt, VT_I4) << narrow(name);
    return r.value->vt == VT_I4 ? r.value->lVal : 0;
}

double CameraClient::getDouble(const wchar_t *name) const {
    CallResult r = get(name);
    expectOk(r, name);
    EXPECT_EQ(r.value->vt, VT_R8) << narrow(name);
    return r.value->vt == VT_R8 ? r.value->dblVal : 0.0;
}

void CameraClient::set(const wchar_t *name, VARIANT value) const { expectOk(put(name, value), name); }

void CameraClient::invoke(const wchar_t *name, std::vector<VARIANT> args) const {
    expectOk(call(name, std::move(args)), name);
}

void CameraClient::connect() const {
    set(L"Connected", boolArg(true));
    EXPECT_TRUE(waitFor([&] { return getBool(L"Connected"); }));
}

Image CameraClient::expose(double seconds, bool light) const {
    invoke(L"StartExposure", {doubleArg(seconds), boolArg(light)});
    EXPECT_TRUE(waitFor([&] { return getBool(L"ImageReady"); }));
    return image();
}

Image CameraClient::image() const {
    Image image;
    CallResult r = get(L"ImageArray");
    expectOk(r, L"ImageArray");
    if (!r.ok()) return image;
    EXPECT_EQ(r.value->vt, VT_ARRAY | VT_I4);
    SAFEARRAY *array = r.value->parray;
    if (!array || SafeArrayGetDim(array) != 2) {
        ADD_FAILURE() << "ImageArray is not two-dimensional";
        return image;
    }
    LONG lower[2], upper[2];
    for (UINT dim = 1; dim <= 2; ++dim) {
        SafeArrayGetLBound(array, dim, &lower[dim - 1]);
        SafeArrayGetUBound(array, dim, &upper[dim - 1]);
        EXPECT_EQ(lower[dim - 1], 0) << "dimension " << dim;
    }
    image.width = upper[0] - lower[0] + 1;
    image.height = upper[1] - lower[1] + 1;
    platform::SafeArrayDataAccess data(array);
    EXPECT_TRUE(data);
    if (!data) return image;
    const int32_t *values = static_cast<const int32_t *>(data.data());
    image.pixels.assign(values, values + static_cast<size_t>(image.width) * image.height);
    return image;
}

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

CameraTest::CameraTest() {
    const char *bin = std::getenv("VANTRY_BIN_DIR");
    std::string path = std::string(bin ? bin : ".") + "/libVantrySimulator.so";
    library_.reset(LoadLibraryA(path.c_str()));
    if (!library_) {
        ADD_FAILURE() << "cannot load " << path;
        return;
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_.get(), "DllRegisterServer"));
    if (!registerServer || FAILED(registerServer())) {
        ADD_FAILURE() << "DllRegisterServer failed";
        return;
    }
    object_ = createCamera();
    camera_ = CameraClient(object_.get());
}

CameraTest::~CameraTest() = default;

platform::ComPtr<IDispatch> CameraTest::createCamera() {
    platform::ComPtr<IDispatch> camera;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"VantrySim.Camera", &clsid);
    EXPECT_EQ(hr, S_OK);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, camera.put_void());
        EXPECT_EQ(hr, S_OK);
    }
    return camera;
}

void CameraTest::configure(const std::vector<std::pair<const char *, std::string>> &settings) {
    for (const auto &[name, value] : settings) fake::WriteString(kProfileKey, name, value, true, HKEY_LOCAL_MACHINE);
}

}  // namespace simtest
