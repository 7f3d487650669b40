// One typed read through the camera client (hand-over, name lookup, call)
// against one bare Invoke of the same member on the same object.
#include <benchmark/benchmark.h>

#include "automation/camera_client.h"
#include "platform/platform.h"
#include "platform/dispatch_object.h"
#include "platform/com.h"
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

void BareInvoke(benchmark::State &state) {
    Shared();
    platform::ComPtr<IDispatch> dispatch;
    CLSID clsid;
    CLSIDFromProgID(L"Bench.Camera", &clsid);
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch.put_void());
    LPOLESTR name = const_cast<LPOLESTR>(L"CameraXSize");
    DISPID id = 0;
    dispatch->GetIDsOfNames(IID_NULL, &name, 1, 127, &id);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        VARIANT result;
        VariantInit(&result);
        dispatch->Invoke(id, IID_NULL, 127, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
    }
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

BENCHMARK(BareInvoke);
BENCHMARK(ClientGetInt);

}  // namespace

BENCHMARK_MAIN();
