// One typed read through the camera client (hand-over, name lookup, call)
// against one bare Invoke of the same member on the same object: a
// two-member object that measures the access path alone, and the simulated
// camera's object with its whole member table (from the benchmark's folder,
// or VANTRY_BIN_DIR).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "automation/camera_client.h"
#include "platform/com.h"
#include "platform/dispatch_object.h"
#include "platform/platform.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace {

// A minimal driver that answers one figure and records nothing, so the
// measurement is the access path and not the object behind it.
class Figure final : public platform::DispatchObject {
protected:
    const std::vector<platform::DispatchMember> &members() const override {
        static const std::vector<platform::DispatchMember> table = {{L"Connected", 1}, {L"CameraXSize", 2}};
        return table;
    }
    void invoke(DISPID id, WORD flags, const platform::Arguments &, VARIANT *result) override {
        if (flags & DISPATCH_PROPERTYPUT) return;
        if (id == 1) setResultBool(result, true);
        if (id == 2) setResult(result, LONG{1391});
    }
};

struct Setup {
    platform::ComInit com;
    CLSID clsid{0x6e6e6e6e, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    DWORD cookie = 0;
    Setup() {
        setenv("PLATFORM_REGISTRY", "/tmp/vantry-bench-registry.sqlite3", 1);
        IClassFactory *factory = new platform::ClassFactory<Figure>;
        CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        factory->Release();
        std::string text = platform::guidToString(clsid);
        platform::UniqueRegKey key;
        RegCreateKeyExA(HKEY_CLASSES_ROOT, "Bench.Camera\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                        nullptr);
        RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
};

Setup &Shared() {
    static Setup setup;
    return setup;
}

// The floor of a property read: the member's id looked up once, then one
// bare Invoke per iteration.
void TimeBareRead(benchmark::State &state, IDispatch &dispatch, const wchar_t *member) {
    LPOLESTR name = const_cast<LPOLESTR>(member);
    DISPID id = 0;
    dispatch.GetIDsOfNames(IID_NULL, &name, 1, 127, &id);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        VARIANT result;
        VariantInit(&result);
        dispatch.Invoke(id, IID_NULL, 127, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
    }
}

void BareInvoke(benchmark::State &state) {
    Shared();
    platform::ComPtr<IDispatch> dispatch;
    CLSID clsid;
    CLSIDFromProgID(L"Bench.Camera", &clsid);
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch.put_void());
    TimeBareRead(state, *dispatch.get(), L"CameraXSize");
}

void ClientGetInt(benchmark::State &state) {
    Shared();
    CCameraClient client(SysAllocString(L"Bench.Camera"));
    int32_t width = 0;
    for (auto _ : state) {
        client.GetInt(L"CameraXSize", width);
        benchmark::DoNotOptimize(width);
    }
}

// The simulated camera registered in the benchmark's registry; false when
// its library is not found.
bool SimulatorRegistered() {
    static const bool registered = [] {
        Shared();
        const char *bin = std::getenv("VANTRY_BIN_DIR");
        const std::string path = std::string(bin ? bin : ".") + "/libVantrySimulator.so";
        static platform::UniqueLibrary library(LoadLibraryA(path.c_str()));
        auto registerServer =
            library ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(library.get(), "DllRegisterServer")) : nullptr;
        return registerServer && SUCCEEDED(registerServer());
    }();
    return registered;
}

void SimulatorBareInvoke(benchmark::State &state) {
    if (!SimulatorRegistered()) return state.SkipWithError("libVantrySimulator.so not found");
    platform::ComPtr<IDispatch> dispatch;
    CLSID clsid;
    CLSIDFromProgID(L"VantrySim.Camera", &clsid);
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch.put_void());
    LPOLESTR name = const_cast<LPOLESTR>(L"Connected");
    DISPID connected = 0;
    dispatch->GetIDsOfNames(IID_NULL, &name, 1, 127, &connected);
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS putParams{&on, &put, 1, 1};
    // The camera answers its size only once connected.
    dispatch->Invoke(connected, IID_NULL, 127, DISPATCH_PROPERTYPUT, &putParams, nullptr, nullptr, nullptr);
    TimeBareRead(state, *dispatch.get(), L"CameraXSize");
}

void SimulatorClientGetInt(benchmark::State &state) {
    if (!SimulatorRegistered()) return state.SkipWithError("libVantrySimulator.so not found");
    CCameraClient client(SysAllocString(L"VantrySim.Camera"));
    client.Connect(5000, true);
    int32_t width = 0;
    for (auto _ : state) {
        client.GetInt(L"CameraXSize", width);
        benchmark::DoNotOptimize(width);
    }
}

BENCHMARK(BareInvoke);
BENCHMARK(ClientGetInt);
BENCHMARK(SimulatorBareInvoke);
BENCHMARK(SimulatorClientGetInt);

}  // namespace

BENCHMARK_MAIN();
