// Frame synthesis must stay well inside the read-out time the camera
// reports (about 0.1 s for the default chip), and a 61-megapixel chip must
// still produce a frame within a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "model/frame_renderer.h"
#include "model/sensor.h"
#include "model/star_field.h"

namespace {

// Arguments: width, height, binning, light (1) or dark (0).
void BM_RenderFrame(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int bin = static_cast<int>(state.range(2));
    sim::Sensor sensor(width, height, 65535);
    sim::StarField field;
    sim::FrameRequest request;
    request.binX = request.binY = bin;
    request.numX = width / bin;
    request.numY = height / bin;
    request.duration = 30.0;
    request.light = state.range(3) != 0;
    std::vector<int32_t> frame(static_cast<size_t>(request.numX) * request.numY);
    uint64_t seed = 0;
    for (auto _ : state) {
        request.noiseSeed = ++seed;
        sim::renderFrame(sensor, field, request, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["readout_s"] = sim::Sensor::readoutSeconds(static_cast<long long>(request.numX) * request.numY);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

BENCHMARK(BM_RenderFrame)
    ->ArgNames({"width", "height", "bin", "light"})
    ->Args({1391, 1039, 1, 1})
    ->Args({1391, 1039, 1, 0})
    ->Args({1391, 1039, 2, 1})
    ->Args({9576, 6388, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
