// The readout into the host's buffer (16-bit pixels, rows padded to a
// multiple of 4) against a memcpy of the same driver array, at 1, 16 and
// 61 megapixels with an odd width.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "fake_driver.h"
#include "automation/camera_client.h"
#include "automation/image_copy.h"
#include "platform/platform.h"
#include "platform/com.h"
#include "platform/oleauto.h"

namespace {

struct Size {
    int32_t width, height;
};
// Odd widths, so every row carries padding.
constexpr Size kSizes[] = {{1153, 867}, {4613, 3469}, {9575, 6387}};

SAFEARRAY *MakeArray(Size size) {
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(size.width), 0}, {static_cast<ULONG>(size.height), 0}};
    SAFEARRAY *array = SafeArrayCreate(VT_I4, 2, bounds);
    void *data = nullptr;
    SafeArrayAccessData(array, &data);
    auto *pixels = static_cast<int32_t *>(data);
    for (int64_t i = 0; i < int64_t{size.width} * size.height; ++i) pixels[i] = static_cast<int32_t>(i * 7 % 70000);
    SafeArrayUnaccessData(array);
    return array;
}

void Memcpy(benchmark::State &state) {
    Size size = kSizes[state.range(0)];
    platform::UniqueSafeArray array(MakeArray(size));
    const size_t bytes = static_cast<size_t>(size.width) * size.height * 4;
    std::vector<char> out(bytes);
    for (auto _ : state) {
        platform::SafeArrayDataAccess data(array.get());
        std::memcpy(out.data(), data.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void Readout(benchmark::State &state) {
    Size size = kSizes[state.range(0)];
    platform::UniqueSafeArray array(MakeArray(size));
    std::vector<uint16_t> out(PaddedRowPixels(size.width) * size.height);
    for (auto _ : state) {
        platform::SafeArrayDataAccess data(array.get());
        CopyImageRows(data.data(), 4, size.width, size.height, out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size.width * size.height * 4);
}

// The whole client path: ImageArray read from a driver, checked, converted.
void ClientReadImage(benchmark::State &state) {
    Size size = kSizes[state.range(0)];
    platform::ComInit com;
    auto script = std::make_shared<fake::Script>();
    script->DefaultCamera();
    platform::UniqueSafeArray source(MakeArray(size));
    script->SetProducer(L"ImageArray", [&](VARIANT &v) {
        SAFEARRAY *copy = nullptr;
        SafeArrayCopy(source.get(), &copy);
        v.vt = VT_ARRAY | VT_I4;
        v.parray = copy;
    });
    fake::Registration registration(L"Bench.Readout", script);
    CCameraClient client(SysAllocString(L"Bench.Readout"));
    std::vector<uint16_t> out(PaddedRowPixels(size.width) * size.height);
    for (auto _ : state) {
        client.ReadImage(size.width, size.height, out.data());
        script->ClearAccesses();
    }
}

BENCHMARK(Memcpy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Readout)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(ClientReadImage)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
