// VantrySimulator.dll as a Windows client meets it: registered through its
// own DllRegisterServer, created by ProgID through the system's component
// activation, every member called by name through IDispatch, and removed
// again by DllUnregisterServer. The DLL is found beside this program.
//
// Runs in the Wine prefix the caller chose; it leaves the registry as it
// found it (the class keys and the driver profile entry are removed).
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/library.h"
#include "platform/oleauto.h"
#include "platform/registry.h"

namespace {

using namespace std::chrono_literals;
using platform::ComPtr;
using platform::UniqueVariant;

// The same ProgID twice: narrow for the registry reads and checks, wide for CLSIDFromProgID.
constexpr const char *kProgId = "VantrySim.Camera";
constexpr const wchar_t *kProgIdW = L"VantrySim.Camera";
constexpr const char *kClsidText = "{6B3C2E91-4F7A-4D2B-9C15-8E0A7D43F216}";
// Under HKEY_LOCAL_MACHINE. DllRegisterServer must create it, main writes the camera's settings
// into it, and DllUnregisterServer must remove it together with those settings.
constexpr const char *kProfileKey = "Software\\ASCOM\\Camera Drivers\\VantrySim.Camera";
// The chip the camera reports by default. guide's binned frame is this chip divided by 4 and
// rounded down: 1391 / 4 = 347.75 gives 347, and 1039 / 4 = 259.75 gives 259.
constexpr LONG kChipWidth = 1391, kChipHeight = 1039;

// The count of failed checks. main returns 1 when it is not zero.
int failures = 0;

// Records a failure and goes on, so that one wrong answer does not hide the checks after it.
void check(bool ok, const std::string &what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

// For messages and for comparing the CLSID text. Any character at or above 0x80 becomes '?'.
std::string narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Always "0x" and eight upper-case digits: DISP_E_EXCEPTION prints as 0x80020009. Ten characters
// and the terminator fit the buffer.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// ---- registry ----

// A REG_SZ value, or nothing when the key or value is missing.
std::optional<std::string> readText(HKEY root, const std::string &key, const char *name = nullptr) {
    // A value longer than the buffer makes RegGetValueA fail, so it reads as missing. So does a
    // value that is not REG_SZ.
    char buffer[1024];
    DWORD size = sizeof buffer;
    // A null name reads the key's default value.
    if (RegGetValueA(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::string(buffer);
}

bool keyExists(HKEY root, const std::string &key) {
    platform::UniqueRegKey opened;
    // Only whether the open succeeds matters; the owner closes the key on return.
    return RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

void writeProfileValue(const char *name, const char *value) {
    platform::UniqueRegKey key;
    // Creates the profile key if it is missing. The size counts the terminating NUL, as REG_SZ
    // wants.
    const bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProfileKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                                    nullptr) == ERROR_SUCCESS &&
                    RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                                   static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
    check(ok, std::string("writing ") + name + " into the driver profile");
}

// ---- the server's entries ----

using Entry = HRESULT(STDAPICALLTYPE *)();

// Keeps the DLL loaded for the whole run, so the three entries stay callable from main's start to
// its end.
struct Server {
    platform::UniqueLibrary library;
    std::string path;   // as the loader knows it
    Entry registerServer = nullptr;
    Entry unregisterServer = nullptr;
    Entry canUnloadNow = nullptr;
};

std::string besideThisProgram(const char *file) {
    char self[MAX_PATH];
    // n excludes the terminator. If the path has no separator, find_last_of gives npos, and npos +
    // 1 wraps to 0, which leaves just the file name.
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1) + file;
}

bool load(Server &server) {
    // Loaded by full path, so the copy beside the test is the one that registers itself.
    server.library.reset(LoadLibraryA(besideThisProgram("VantrySimulator.dll").c_str()));
    check(static_cast<bool>(server.library), "VantrySimulator.dll loads from beside the test");
    if (!server.library) return false;
    char path[MAX_PATH];
    // This path is what InprocServer32's default value must equal in checkRegistration.
    const DWORD n = GetModuleFileNameA(server.library.get(), path, MAX_PATH);
    server.path.assign(path, n);
    // Records each missing export but still returns it (null), so every missing one is reported
    // before load fails. The cast goes through void * to turn FARPROC into Entry.
    auto entry = [&](const char *name) {
        FARPROC found = GetProcAddress(server.library.get(), name);
        check(found != nullptr, std::string("the DLL exports ") + name);
        return reinterpret_cast<Entry>(reinterpret_cast<void *>(found));
    };
    server.registerServer = entry("DllRegisterServer");
    server.unregisterServer = entry("DllUnregisterServer");
    server.canUnloadNow = entry("DllCanUnloadNow");
    // Only looked for: CoCreateInstance is what calls DllGetClassObject, in useTheCamera.
    check(GetProcAddress(server.library.get(), "DllGetClassObject") != nullptr, "the DLL exports DllGetClassObject");
    // Only the three entries main calls decide whether the run goes on.
    return server.registerServer && server.unregisterServer && server.canUnloadNow;
}

void checkRegistration(const Server &server) {
    const std::string classKey = std::string("CLSID\\") + kClsidText;
    // Each registry value DllRegisterServer must leave: root, key, value name (null for the
    // default) and text.
    struct Expected {
        HKEY root;
        std::string key;
        const char *name;
        std::string value;
    } written[] = {
        {HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", nullptr, server.path},
        {HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel", "Both"},
        {HKEY_CLASSES_ROOT, classKey + "\\ProgID", nullptr, kProgId},
        {HKEY_CLASSES_ROOT, classKey, nullptr, "Vantry Simulated Camera"},
        {HKEY_CLASSES_ROOT, std::string(kProgId) + "\\CLSID", nullptr, kClsidText},
        {HKEY_LOCAL_MACHINE, kProfileKey, nullptr, "Vantry Simulated Camera"},
    };
    // A missing value is nullopt, which never equals the expected text, so it counts as a failure.
    for (const Expected &e : written) {
        const auto value = readText(e.root, e.key, e.name);
        check(value == e.value, e.key + (e.name ? std::string(" ") + e.name : std::string()) + " is \"" + e.value +
                                    "\", found " + (value ? "\"" + *value + "\"" : "nothing"));
    }
}

// ---- calls by name ----

struct CallResult {
    // Stays E_FAIL only if dispatch never sets it. error is filled only from an exception record
    // Invoke returns.
    HRESULT hr = E_FAIL;
    std::wstring error;   // the exception record's description
    UniqueVariant value;
    bool ok() const { return SUCCEEDED(hr); }
};

// These VARIANTs own no memory (I4, I2, R8, BOOL), so they are passed by value and need no
// clearing.
VARIANT longArg(LONG v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = v;
    return a;
}

// Two bytes, as PulseGuide's direction argument is passed here.
VARIANT shortArg(SHORT v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I2;
    a.iVal = v;
    return a;
}

VARIANT doubleArg(double v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_R8;
    a.dblVal = v;
    return a;
}

VARIANT boolArg(bool v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BOOL;
    a.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return a;
}

// Borrows the IDispatch without adding a reference. useTheCamera's ComPtr keeps the object alive
// while the wrapper is used.
class Camera {
public:
    explicit Camera(IDispatch *camera) : camera_(camera) {}

    CallResult get(const wchar_t *name) const { return dispatch(name, DISPATCH_PROPERTYGET, {}, false); }
    // A property put must name its one argument DISPID_PROPERTYPUT, which dispatch does when
    // namedPut is true.
    CallResult put(const wchar_t *name, VARIANT value) const {
        return dispatch(name, DISPATCH_PROPERTYPUT, {value}, true);
    }
    // Arguments in the order a caller writes them.
    CallResult call(const wchar_t *name, std::vector<VARIANT> args = {}) const {
        // Invoke takes arguments last first. {duration, light} is therefore handed over as [light,
        // duration].
        std::reverse(args.begin(), args.end());
        return dispatch(name, DISPATCH_METHOD, std::move(args), false);
    }

    // Typed reads that record a failure when the call fails or answers
    // another type.
    LONG getLong(const wchar_t *name) const {
        CallResult r = get(name);
        expect(r, name, VT_I4);
        // A failed or mistyped read yields 0 here, NaN and false below, after expect has recorded
        // it, so the test can go on.
        return r.value->vt == VT_I4 ? r.value->lVal : 0;
    }
    double getDouble(const wchar_t *name) const {
        CallResult r = get(name);
        expect(r, name, VT_R8);
        return r.value->vt == VT_R8 ? r.value->dblVal : NAN;
    }
    bool getBool(const wchar_t *name) const {
        CallResult r = get(name);
        expect(r, name, VT_BOOL);
        return r.value->vt == VT_BOOL && r.value->boolVal != VARIANT_FALSE;
    }
    void set(const wchar_t *name, VARIANT value) const { expect(put(name, value), name, VT_EMPTY); }
    void invoke(const wchar_t *name, std::vector<VARIANT> args = {}) const {
        expect(call(name, std::move(args)), name, VT_EMPTY);
    }

private:
    // VT_EMPTY means no type is checked, for puts and methods. Their success alone is checked.
    static void expect(const CallResult &r, const wchar_t *name, VARTYPE type) {
        check(r.ok(), narrow(name) + " answers (" + hex(r.hr) + " " + narrow(r.error) + ")");
        if (r.ok() && type != VT_EMPTY)
            check(r.value->vt == type, narrow(name) + " answers type " + std::to_string(r.value->vt));
    }

    // Two steps: name to DISPID, then Invoke. An unknown name returns GetIDsOfNames' status, which
    // connectAndDescribe expects to be DISP_E_UNKNOWNNAME.
    CallResult dispatch(const wchar_t *name, WORD flags, std::vector<VARIANT> reversedArgs, bool namedPut) const {
        CallResult result;
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        result.hr = camera_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(result.hr)) return result;
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversedArgs.data(), namedPut ? &putId : nullptr, static_cast<UINT>(reversedArgs.size()),
                          namedPut ? 1u : 0u};
        // Zeroed, so its strings are null unless Invoke filled them. SysFreeString does nothing
        // with null, so all three can be freed unconditionally.
        EXCEPINFO failure{};
        result.hr = camera_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.value.get(), &failure,
                                    nullptr);
        if (failure.bstrDescription) result.error.assign(failure.bstrDescription, SysStringLen(failure.bstrDescription));
        SysFreeString(failure.bstrDescription);
        SysFreeString(failure.bstrSource);
        SysFreeString(failure.bstrHelpFile);
        return result;
    }

    IDispatch *camera_;
};

// Polls done every 5 ms. It answers true as soon as done does, and false only once a poll has
// failed past the deadline.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- images ----

struct Image {
    // Sizes come from the array's bounds. pixels holds rows one after another, with x fastest.
    LONG width = 0, height = 0;
    std::vector<int32_t> pixels;
    // The row offset is computed in size_t, not int.
    int32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Works on a copy, since nth_element reorders. With an even count it takes the upper of the
    // two middle values.
    double median() const {
        std::vector<int32_t> sorted(pixels);
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }
    // Searches only at least margin pixels from each edge. With the strict comparison, the first
    // of equally bright pixels wins.
    std::pair<int, int> peak(int margin) const {
        std::pair<int, int> best{margin, margin};
        for (int y = margin; y < height - margin; ++y)
            for (int x = margin; x < width - margin; ++x)
                if (at(x, y) > at(best.first, best.second)) best = {x, y};
        return best;
    }
    // The light-weighted centre of what stands above the median near (x, y).
    std::pair<double, double> centroid(int x, int y, int reach = 6) const {
        const double background = median();
        double sum = 0, sx = 0, sy = 0;
        for (int j = std::max(0, y - reach); j <= std::min<int>(height - 1, y + reach); ++j)
            for (int i = std::max(0, x - reach); i <= std::min<int>(width - 1, x + reach); ++i) {
                const double w = std::max(0.0, at(i, j) - background);
                sum += w;
                sx += w * i;
                sy += w * j;
            }
        return {sx / sum, sy / sum};
    }
};

// ImageArray as the Linux driver hands it out: VT_I4, NumX by NumY, lower
// bounds 0, x fastest.
Image readImage(const Camera &camera) {
    Image image;
    CallResult r = camera.get(L"ImageArray");
    check(r.ok(), "ImageArray answers (" + hex(r.hr) + " " + narrow(r.error) + ")");
    if (!r.ok()) return image;
    check(r.value->vt == (VT_ARRAY | VT_I4), "ImageArray is VT_ARRAY | VT_I4, not " + std::to_string(r.value->vt));
    SAFEARRAY *array = r.value->parray;
    // Anything but a two-dimensional VT_I4 array ends the read with an empty image, so callers
    // test pixels.empty().
    if (r.value->vt != (VT_ARRAY | VT_I4) || !array || SafeArrayGetDim(array) != 2) {
        check(false, "ImageArray is a two-dimensional array");
        return image;
    }
    check(SafeArrayGetElemsize(array) == 4, "ImageArray's elements are 4 bytes");
    LONG lower[2] = {}, upper[2] = {};
    // SAFEARRAY dimensions are numbered from 1. Dimension 1 is x (NumX) and dimension 2 is y.
    for (UINT dim = 1; dim <= 2; ++dim) {
        SafeArrayGetLBound(array, dim, &lower[dim - 1]);
        SafeArrayGetUBound(array, dim, &upper[dim - 1]);
        check(lower[dim - 1] == 0, "ImageArray's dimension " + std::to_string(dim) + " starts at 0");
    }
    image.width = upper[0] - lower[0] + 1;
    image.height = upper[1] - lower[1] + 1;
    platform::SafeArrayDataAccess data(array);
    check(static_cast<bool>(data), "ImageArray's data can be accessed");
    if (!data) return image;
    const auto *values = static_cast<const int32_t *>(data.data());
    // Copies width × height values while access is held: 1391 × 1039 = 1,445,249 for the whole
    // chip.
    image.pixels.assign(values, values + static_cast<size_t>(image.width) * image.height);
    return image;
}

// A light frame. readImage runs even when no image came within 10 s, and records what it finds.
Image expose(const Camera &camera, double seconds) {
    camera.invoke(L"StartExposure", {doubleArg(seconds), boolArg(true)});
    check(waitFor([&] { return camera.getBool(L"ImageReady"); }, 10s), "an image within 10 s");
    return readImage(camera);
}

// Positions 4 and 7 must be '-', 10 'T', and 13 and 16 ':'. The '9' marks every other position,
// each of which must be a digit.
bool isIsoTimestamp(const std::string &text) {
    if (text.size() != 19) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '9';
        if (expected == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != expected) return false;
    }
    return true;
}

// ---- the camera, member by member ----

void connectAndDescribe(const Camera &camera) {
    check(!camera.getBool(L"Connected"), "Connected reads false before connecting");
    const CallResult early = camera.get(L"CameraXSize");
    // A member that needs a connection must fail as an exception whose description contains "not
    // connected".
    check(early.hr == DISP_E_EXCEPTION && early.error.find(L"not connected") != std::wstring::npos,
          "CameraXSize before connecting fails with \"not connected\" (" + hex(early.hr) + ")");
    check(camera.get(L"NoSuchMember").hr == DISP_E_UNKNOWNNAME, "an unknown name is DISP_E_UNKNOWNNAME");

    // The camera reads CoolingRate and GuideRate from its profile now. main wrote them before
    // creating it.
    camera.set(L"Connected", boolArg(true));
    check(camera.getBool(L"Connected"), "Connected reads true");
    const LONG width = camera.getLong(L"CameraXSize"), height = camera.getLong(L"CameraYSize");
    check(width == kChipWidth && height == kChipHeight,
          "the default chip is 1391 x 1039, not " + std::to_string(width) + " x " + std::to_string(height));
    check(camera.getLong(L"NumX") == kChipWidth && camera.getLong(L"NumY") == kChipHeight,
          "the sub-frame starts as the whole chip");
}

void takeAFrame(const Camera &camera) {
    camera.invoke(L"StartExposure", {doubleArg(0.1), boolArg(true)});
    // Exposing (2), or already reading out (3) on a slow machine; the
    // read-out alone takes a tenth of a second, so no image yet.
    check(!camera.getBool(L"ImageReady"), "no image at once");
    // CameraState must come back as VT_I2, with 2 or 3 (exposing or reading out).
    const CallResult state = camera.get(L"CameraState");
    check(state.ok() && state.value->vt == VT_I2 && (state.value->iVal == 2 || state.value->iVal == 3),
          "CameraState is exposing or reading at once");
    check(waitFor([&] { return camera.getBool(L"ImageReady"); }, 10s), "an image within 10 s");

    const Image image = readImage(camera);
    check(image.width == kChipWidth && image.height == kChipHeight,
          "the image is 1391 x 1039, not " + std::to_string(image.width) + " x " + std::to_string(image.height));
    if (image.pixels.empty()) return;
    const double median = image.median();
    // Allowed 980 to 1020.
    check(std::abs(median - 1000.0) <= 20.0, "the median is the bias and a little sky, about 1000: " +
                                                std::to_string(median));
    // Stars: pixels far above the sky, whose noise is some 15 ADU; in a
    // tenth of a second the brightest star's peak is some 300 above it.
    const int32_t brightest = *std::max_element(image.pixels.begin(), image.pixels.end());
    long starPixels = 0;
    // Each comparison adds 1 or 0.
    for (int32_t v : image.pixels) starPixels += v > median + 100;
    check(brightest > median + 200, "a star stands far above the sky: brightest " + std::to_string(brightest));
    check(starPixels >= 10, "stars cover some pixels: " + std::to_string(starPixels));
    std::printf("0.1 s frame: median %.0f, brightest %d, %ld pixels over median + 100\n", median, brightest,
                starPixels);
    // Every read hands over the same image.
    check(readImage(camera).pixels == image.pixels, "a second ImageArray read gives the same pixels");

    // Exact comparison: 0.1 is expected back as the same double that was passed.
    check(camera.getDouble(L"LastExposureDuration") == 0.1, "LastExposureDuration is 0.1");
    const CallResult start = camera.get(L"LastExposureStartTime");
    const std::string startText =
        start.ok() && start.value->vt == VT_BSTR ? narrow(start.value->bstrVal) : std::string("(none)");
    check(isIsoTimestamp(startText), "LastExposureStartTime is yyyy-mm-ddThh:mm:ss: " + startText);
}

void cool(const Camera &camera) {
    // CoolingRate is 200 degrees per second (written before connecting):
    // a test cannot wait minutes.
    check(std::abs(camera.getDouble(L"CCDTemperature") - 20.0) < 0.5, "the chip starts at the ambient 20 degrees");
    // The set-point is put before the cooler is switched on.
    camera.set(L"SetCCDTemperature", doubleArg(-10.0));
    camera.set(L"CoolerOn", boolArg(true));
    check(camera.getDouble(L"SetCCDTemperature") == -10.0, "SetCCDTemperature reads back -10");
    check(camera.getBool(L"CoolerOn"), "CoolerOn reads true");
    check(waitFor([&] { return std::abs(camera.getDouble(L"CCDTemperature") + 10.0) < 0.1; }, 3s),
          "CCDTemperature reaches the set-point");
    // Holding 30 degrees below ambient.
    check(std::abs(camera.getDouble(L"CoolerPower") - 100.0 * 30.0 / 45.0) < 2.0, "CoolerPower holds at 2/3");
    // put, not set, because a failure is expected here; set would record it as one.
    const CallResult tooCold = camera.put(L"SetCCDTemperature", doubleArg(-60.0));
    check(tooCold.hr == DISP_E_EXCEPTION && !tooCold.error.empty(), "a set-point below -50 is refused");
    check(camera.getDouble(L"SetCCDTemperature") == -10.0, "a refused set-point changes nothing");
    camera.set(L"CoolerOn", boolArg(false));
    check(waitFor([&] { return camera.getDouble(L"CCDTemperature") > 19.9; }, 3s), "the chip warms up again");
}

// Found on a quick binned frame, then measured on a small sub-frame around
// it; GuideRate is 40 pixels per second, so a 125 ms pulse moves 5 pixels.
void guide(const Camera &camera) {
    // Bin 4 with a 347 × 259 frame covers the whole chip at bin 4.
    camera.set(L"BinX", longArg(4));
    camera.set(L"BinY", longArg(4));
    camera.set(L"NumX", longArg(347));
    camera.set(L"NumY", longArg(259));
    // peak is in binned pixels, at least 10 from each edge.
    const auto [px, py] = expose(camera, 0.1).peak(10);
    camera.set(L"BinX", longArg(1));
    camera.set(L"BinY", longArg(1));
    // px · 4 + 2 is an unbinned pixel inside binned pixel px. Subtracting 30 puts it at index 30
    // of the 61-wide frame: px = 100 gives 402, so StartX is 372.
    camera.set(L"StartX", longArg(px * 4 + 2 - 30));
    camera.set(L"StartY", longArg(py * 4 + 2 - 30));
    camera.set(L"NumX", longArg(61));
    camera.set(L"NumY", longArg(61));
    // Not const: each pulse's result becomes the start of the next.
    auto [x, y] = expose(camera, 0.3).centroid(30, 30);

    struct Pulse {
        SHORT direction;
        double dx, dy;
    } pulses[] = {{2, 5, 0}, {0, 0, -5}};   // east, north
    for (const Pulse &p : pulses) {
        const std::string which = "direction " + std::to_string(p.direction);
        camera.invoke(L"PulseGuide", {shortArg(p.direction), longArg(125)});
        // Read at once, while the 125 ms pulse should still be running.
        check(camera.getBool(L"IsPulseGuiding"), "IsPulseGuiding during the pulse, " + which);
        check(waitFor([&] { return !camera.getBool(L"IsPulseGuiding"); }, 2s), "the pulse ends, " + which);
        const Image after = expose(camera, 0.3);
        // No image: the remaining pulses and the bad-direction check are skipped.
        if (after.pixels.empty()) return;
        const auto [x1, y1] =
            after.centroid(static_cast<int>(std::lround(x + p.dx)), static_cast<int>(std::lround(y + p.dy)));
        // Each axis must move as expected within 0.3 pixels.
        check(std::abs(x1 - x - p.dx) <= 0.3 && std::abs(y1 - y - p.dy) <= 0.3,
              "the star moved by (" + std::to_string(p.dx) + ", " + std::to_string(p.dy) + "), " + which +
                  ": it moved by (" + std::to_string(x1 - x) + ", " + std::to_string(y1 - y) + ")");
        x = x1;
        y = y1;
    }
    // call, not invoke, because refusal is expected.
    const CallResult badDirection = camera.call(L"PulseGuide", {shortArg(4), longArg(100)});
    check(badDirection.hr == DISP_E_EXCEPTION && !badDirection.error.empty(), "guide direction 4 is refused");
}

// Creates the camera by ProgID and runs it through its members; false when
// it cannot be created.
bool useTheCamera(const Server &server) {
    CLSID clsid{};
    // Reads the ProgID\CLSID key that DllRegisterServer wrote.
    const HRESULT found = CLSIDFromProgID(kProgIdW, &clsid);
    check(found == S_OK, "CLSIDFromProgID finds VantrySim.Camera (" + hex(found) + ")");
    if (FAILED(found)) return false;
    wchar_t text[40];
    // 40 characters hold the 38 of a braced CLSID and its terminator.
    StringFromGUID2(clsid, text, 40);
    check(narrow(text) == kClsidText, "the ProgID names " + std::string(kClsidText) + ", not " + narrow(text));

    ComPtr<IDispatch> object;
    // In-process only: the system activation must reach the DLL through its InprocServer32 entry
    // and return IDispatch directly.
    const HRESULT created =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void());
    check(created == S_OK && object, "CoCreateInstance creates the camera in process (" + hex(created) + ")");
    if (!object) return false;
    // Asked again after object.reset(), so that the same DLL is seen answering S_FALSE and then
    // S_OK.
    check(server.canUnloadNow() == S_FALSE, "DllCanUnloadNow is S_FALSE while the camera is alive");

    // camera borrows object's pointer, and object is released only after camera's last call.
    const Camera camera(object.get());
    connectAndDescribe(camera);
    takeAFrame(camera);
    cool(camera);
    guide(camera);
    camera.set(L"Connected", boolArg(false));
    check(!camera.getBool(L"Connected"), "Connected reads false after disconnecting");
    object.reset();
    check(server.canUnloadNow() == S_OK, "DllCanUnloadNow is S_OK once the camera is released");
    return true;
}

}  // namespace

int main() {
    Server server;
    if (!load(server)) return 1;
    // A registration left by an earlier run (and the settings in it) goes first.
    server.unregisterServer();

    check(server.registerServer() == S_OK, "DllRegisterServer succeeds");
    checkRegistration(server);
    // Settings the camera reads from its profile when it connects.
    writeProfileValue("CoolingRate", "200");
    writeProfileValue("GuideRate", "40");

    {
        // A single-threaded apartment, as a host's user-interface thread
        // has: ThreadingModel "Both" lets the camera live in it directly.
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        check(SUCCEEDED(init), "CoInitializeEx (" + hex(init) + ")");
        // useTheCamera's ComPtr is gone when it returns, so no camera outlives the apartment that
        // CoUninitialize ends.
        useTheCamera(server);
        CoUninitialize();
    }

    check(server.unregisterServer() == S_OK, "DllUnregisterServer succeeds");
    const std::string classKey = std::string("CLSID\\") + kClsidText;
    // Both the class key and the ProgID key must be gone.
    for (const std::string &key : {classKey, std::string(kProgId)})
        check(!keyExists(HKEY_CLASSES_ROOT, key), "HKCR\\" + key + " is gone after unregistering");
    check(!keyExists(HKEY_LOCAL_MACHINE, kProfileKey), "the driver profile entry is gone after unregistering");
    // A second unregistering, with nothing left, must still report S_OK.
    check(server.unregisterServer() == S_OK, "unregistering again is no failure");

    // A failed load already returned 1; any failed check does so here.
    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("VantrySimulator.dll: registered, created by ProgID, exposed, cooled, guided, unregistered\n");
    return 0;
}
