// The readout conversion (32-bit driver pixels into the host's 16-bit rows,
// padded to a multiple of 4) against the best kernel for this machine and
// a read-only pass of the source, at 16 and 61 megapixels with an odd width.
// Cold caches: before every timed pass the source and the buffer are
// flushed from every cache level, as after a frame the driver rendered
// long ago. The host's buffer is allocated once and already touched, except
// in the variant that says "fresh buffer".
//
// Usage: bench_readout_kernels [rounds]
#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "automation/image_copy.h"
#include "interleaved.h"

namespace {

struct Size {
    const char *name;
    int32_t width, height;
};
constexpr Size kSizes[] = {{"16 MP", 4613, 3469}, {"61 MP", 9575, 6387}};

struct AlignedFree {
    void operator()(void *p) const { std::free(p); }
};
template <class T>
std::unique_ptr<T[], AlignedFree> AlignedArray(size_t count) {
    return std::unique_ptr<T[], AlignedFree>(static_cast<T *>(std::aligned_alloc(64, (count * sizeof(T) + 63) / 64 * 64)));
}

void Flush(const void *data, size_t bytes) {
    const char *p = static_cast<const char *>(data);
    for (size_t i = 0; i < bytes; i += 64) _mm_clflush(p + i);
    _mm_mfence();
}

// The fastest narrowing this machine can do: one contiguous run, no rows,
// streaming stores into an aligned buffer.
__attribute__((target("avx512f,avx512bw"))) void BestKernelAvx512(const uint32_t *in, uint16_t *out, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_loadu_si512(in + i)));
        _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i + 16),
                            _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_loadu_si512(in + i + 16)));
    }
    for (; i < n; ++i) out[i] = static_cast<uint16_t>(in[i]);
    _mm_sfence();
}

__attribute__((target("avx2"))) void BestKernelAvx2(const uint32_t *in, uint16_t *out, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i + 8));
        a = _mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16);
        b = _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
    for (; i < n; ++i) out[i] = static_cast<uint16_t>(in[i]);
    _mm_sfence();
}

__attribute__((target("avx2"))) uint64_t ReadOnlyPass(const uint32_t *in, size_t n) {
    __m256i sum = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)));
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), sum);
    uint64_t total = 0;
    for (uint32_t lane : lanes) total += lane;
    for (; i < n; ++i) total += in[i];
    return total;
}

volatile uint64_t g_sink;

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const bool avx512 = __builtin_cpu_supports("avx512bw");
    if (!__builtin_cpu_supports("avx2")) {
        std::puts("needs AVX2 for the reference kernels");
        return 1;
    }
    std::printf("Readout conversion, %d interleaved rounds, cold caches (clflush before each pass); best kernel: %s "
                "with streaming stores\n\n",
                rounds, avx512 ? "AVX-512" : "AVX2");
    bench::PrintHeader("size");
    for (const Size &size : kSizes) {
        const size_t pixels = static_cast<size_t>(size.width) * size.height;
        const size_t bufferPixels = static_cast<size_t>(PaddedRowPixels(size.width)) * size.height;
        auto source = AlignedArray<uint32_t>(pixels);
        for (size_t i = 0; i < pixels; ++i) source[i] = static_cast<uint32_t>(i * 7 % 70000);
        auto buffer = AlignedArray<uint16_t>(bufferPixels);
        std::fill(buffer.get(), buffer.get() + bufferPixels, 0);
        auto flush = [&] {
            Flush(source.get(), pixels * 4);
            Flush(buffer.get(), bufferPixels * 2);
        };
        std::vector<bench::Variant> variants = {
            {"best kernel (contiguous, streaming)", flush,
             [&] { (avx512 ? BestKernelAvx512 : BestKernelAvx2)(source.get(), buffer.get(), pixels); }, {}},
            {"best kernel, source 4 bytes off its alignment", flush,
             [&] { (avx512 ? BestKernelAvx512 : BestKernelAvx2)(source.get() + 1, buffer.get(), pixels - 1); }, {}},
            {"CopyImageRows", flush,
             [&] { CopyImageRows(source.get(), 4, size.width, size.height, buffer.get()); }, {}},
            {"rows, cached stores", flush,
             [&] { CopyImageRowsWith(source.get(), 4, size.width, size.height, buffer.get(), false); }, {}},
            {"rows, streaming stores", flush,
             [&] { CopyImageRowsWith(source.get(), 4, size.width, size.height, buffer.get(), true); }, {}},
            {"CopyImageRows, fresh buffer", [&] { Flush(source.get(), pixels * 4); },
             [&] {
                 std::unique_ptr<uint16_t[]> fresh(new uint16_t[bufferPixels]);
                 CopyImageRows(source.get(), 4, size.width, size.height, fresh.get());
                 g_sink = fresh[bufferPixels / 2];
             },
             {}},
            {"read-only pass of the source", flush, [&] { g_sink = ReadOnlyPass(source.get(), pixels); }, {}},
        };
        bench::RunInterleaved(size.name, variants, rounds, 0);
    }
    return 0;
}
