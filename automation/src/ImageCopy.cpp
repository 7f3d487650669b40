// Built with -O3 so that the scalar edges and the fallback loop vectorise.
// The wide kernels are compiled for their instruction sets one function at
// a time and chosen when the library first converts an image, so the
// library runs on any x86-64.
#include "automation/ImageCopy.h"

#include <unistd.h>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

bool IsIntegerImageElement(VARTYPE elementType, UINT elementSize) {
    switch (elementType) {
        case VT_I2:
        case VT_UI2:
            return elementSize == 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            return elementSize == 4;
        default:
            return false;
    }
}

namespace {

// Writes out[x] = low 16 bits of in[x] for x in [0, width). `stream` asks
// for stores that bypass the cache.
using NarrowRowFn = void (*)(const uint32_t *in, uint16_t *out, int32_t width, bool stream);

void NarrowScalar(const uint32_t *__restrict in, uint16_t *__restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(in[x]);
}

// Pixels written one by one until out + x sits on an `alignment` boundary,
// as streaming stores need. Returns the new x.
int32_t AlignOutput(const uint32_t *in, uint16_t *out, int32_t width, uintptr_t alignment) {
    int32_t x = 0;
    while (x < width && (reinterpret_cast<uintptr_t>(out + x) & (alignment - 1)) != 0) {
        out[x] = static_cast<uint16_t>(in[x]);
        ++x;
    }
    return x;
}

#if defined(__x86_64__)

// Sign-extends the low 16 bits of each element, so that the signed
// saturating pack keeps exactly those bits.
__attribute__((target("sse2"))) inline __m128i LowHalvesSse2(__m128i v) {
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

__attribute__((target("sse2"))) void NarrowRowSse2(const uint32_t *in, uint16_t *out, int32_t width, bool stream) {
    int32_t x = stream ? AlignOutput(in, out, width, 16) : 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i a = LowHalvesSse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x)));
        const __m128i b = LowHalvesSse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x + 4)));
        const __m128i packed = _mm_packs_epi32(a, b);
        if (stream)
            _mm_stream_si128(reinterpret_cast<__m128i *>(out + x), packed);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), packed);
    }
    NarrowScalar(in + x, out + x, width - x);
}

__attribute__((target("avx2"))) void NarrowRowAvx2(const uint32_t *in, uint16_t *out, int32_t width, bool stream) {
    int32_t x = stream ? AlignOutput(in, out, width, 32) : 0;
    for (; x + 16 <= width; x += 16) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x + 8));
        a = _mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16);
        b = _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16);
        // The pack works within 128-bit lanes; the permute puts the four
        // quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        if (stream)
            _mm256_stream_si256(reinterpret_cast<__m256i *>(out + x), packed);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), packed);
    }
    NarrowScalar(in + x, out + x, width - x);
}

__attribute__((target("avx512f,avx512bw"))) void NarrowRowAvx512(const uint32_t *in, uint16_t *out, int32_t width,
                                                                 bool stream) {
    int32_t x = stream ? AlignOutput(in, out, width, 32) : 0;
    // The zero-masked conversion: the plain one draws on an undefined
    // register that GCC 12 warns about.
    constexpr __mmask16 kAll = 0xFFFF;
    for (; x + 32 <= width; x += 32) {
        const __m256i lo = _mm512_maskz_cvtepi32_epi16(kAll, _mm512_loadu_si512(in + x));
        const __m256i hi = _mm512_maskz_cvtepi32_epi16(kAll, _mm512_loadu_si512(in + x + 16));
        if (stream) {
            _mm256_stream_si256(reinterpret_cast<__m256i *>(out + x), lo);
            _mm256_stream_si256(reinterpret_cast<__m256i *>(out + x + 16), hi);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 16), hi);
        }
    }
    // The rest of the row, up to 31 pixels, under a mask.
    for (; x < width; x += 16) {
        const int32_t left = width - x < 16 ? width - x : 16;
        const __mmask16 mask = static_cast<__mmask16>((1u << left) - 1);
        _mm512_mask_cvtepi32_storeu_epi16(out + x, mask, _mm512_maskz_loadu_epi32(mask, in + x));
    }
}

NarrowRowFn ChooseNarrowRow() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return NarrowRowAvx512;
    if (__builtin_cpu_supports("avx2")) return NarrowRowAvx2;
    return NarrowRowSse2;
}

void StoreFence() { _mm_sfence(); }

#else

void NarrowRowPortable(const uint32_t *in, uint16_t *out, int32_t width, bool) { NarrowScalar(in, out, width); }
NarrowRowFn ChooseNarrowRow() { return NarrowRowPortable; }
void StoreFence() {}

#endif

// An image converted into a buffer that outgrows the core's own cache
// would only push the source out of it: its lines are evicted long before
// the host reads them. Streaming stores skip the cache and the read of each
// line before it is written.
size_t StreamingThreshold() {
    const long l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return l2 > 0 ? static_cast<size_t>(l2) : size_t{4} << 20;
}

}  // namespace

void CopyImageRows(const void *elements, UINT elementSize, int32_t width, int32_t height, uint16_t *out) {
    if (width <= 0 || height <= 0) return;
    const int64_t stride = PaddedRowPixels(width);
    static const size_t threshold = StreamingThreshold();
    const bool stream = static_cast<size_t>(stride) * static_cast<size_t>(height) * sizeof(uint16_t) > threshold;
    CopyImageRowsWith(elements, elementSize, width, height, out, stream);
}

void CopyImageRowsWith(const void *elements, UINT elementSize, int32_t width, int32_t height, uint16_t *out,
                       bool stream) {
    if (width <= 0 || height <= 0) return;
    static const NarrowRowFn narrowRow = ChooseNarrowRow();
    const int64_t stride = PaddedRowPixels(width);
    const size_t padding = static_cast<size_t>(stride - width);
    for (int32_t y = 0; y < height; ++y) {
        uint16_t *row = out + y * stride;
        if (elementSize == 4) {
            narrowRow(static_cast<const uint32_t *>(elements) + static_cast<int64_t>(y) * width, row, width, stream);
        } else {
            std::memcpy(row, static_cast<const uint16_t *>(elements) + static_cast<int64_t>(y) * width,
                        static_cast<size_t>(width) * sizeof(uint16_t));
        }
        if (padding) std::memset(row + width, 0, padding * sizeof(uint16_t));
    }
    // Streaming stores are weakly ordered: they must be visible before the
    // caller hands the buffer on.
    if (stream) StoreFence();
}
