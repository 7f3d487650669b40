// Built with -O3 so that the scalar edges and the fallback loop vectorise.
// The wide kernels are compiled for their instruction sets one function at
// a time and chosen when the library first converts an image, so the
// library runs on any x86-64.
#include "automation/image_copy.h"

#include <cstring>

#include "cache_size.h"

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

// Converts a whole image of 32-bit elements into the host's padded rows.
// `stream` asks for stores that bypass the cache.
using NarrowImageFn = void (*)(const uint32_t *in, uint16_t *out, int32_t width, int32_t height, bool stream);

// A position in the host's buffer, walked pixel by pixel or chunk by chunk:
// its row, and its column within the padded row.
struct BufferCursor {
    int64_t row = 0, column = 0;
    const int64_t width, stride;

    explicit BufferCursor(int32_t w) : width(w), stride(PaddedRowPixels(w)) {}
    // The pixel at the cursor: the element's low 16 bits, or padding.
    uint16_t pixel(const uint32_t *in) const {
        return column < width ? static_cast<uint16_t>(in[row * width + column]) : 0;
    }
    void advance(int64_t pixels) {
        column += pixels;
        while (column >= stride) {
            column -= stride;
            ++row;
        }
    }
};

// Writes `count` buffer pixels one at a time: the edges of the buffer and
// the chunks that straddle a row's end.
void WritePixels(const uint32_t *in, uint16_t *out, int64_t count, BufferCursor &cursor) {
    for (int64_t i = 0; i < count; ++i) {
        out[i] = cursor.pixel(in);
        cursor.advance(1);
    }
}

// A chunk that straddles a row's end (or lies in the padding), put together
// pixel by pixel from the position (row, column). Returns the position past
// it. Kept out of line and taking its position by value, so that the hot
// loops keep theirs in registers.
struct Position {
    int64_t row, column;
};
// (Used by the wide kernels only, which 32-bit builds leave out.)
[[maybe_unused]] __attribute__((noinline)) Position Straddling(const uint32_t *in, uint16_t *chunk, int64_t count, int32_t width,
                                              Position at) {
    BufferCursor cursor(width);
    cursor.row = at.row;
    cursor.column = at.column;
    WritePixels(in, chunk, count, cursor);
    return {cursor.row, cursor.column};
}

// Pixels up to the first `alignment` boundary of the buffer. Returns how
// many were written.
[[maybe_unused]] int64_t WriteUpToAlignment(const uint32_t *in, uint16_t *out, int64_t total, uintptr_t alignment,
                           BufferCursor &cursor) {
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(out) & (alignment - 1);
    int64_t head = misalignment ? static_cast<int64_t>((alignment - misalignment) / sizeof(uint16_t)) : 0;
    if (head > total) head = total;
    WritePixels(in, out, head, cursor);
    return head;
}

#if defined(__x86_64__)

// The wide kernels walk the buffer rather than the rows: every store is a
// whole aligned vector, so streaming stores fill whole cache lines, and
// only the chunk at each row's end is put together pixel by pixel.

__attribute__((target("sse2"))) void NarrowImageSse2(const uint32_t *in, uint16_t *out, int32_t width,
                                                     int32_t height, bool stream) {
    BufferCursor cursor(width);
    const int64_t total = cursor.stride * height;
    int64_t j = WriteUpToAlignment(in, out, total, 16, cursor);
    int64_t row = cursor.row, column = cursor.column;
    const int64_t stride = cursor.stride;
    alignas(16) uint16_t straddling[8];
    for (; j + 8 <= total; j += 8) {
        __m128i packed;
        if (column + 8 <= width) {
            const uint32_t *src = in + row * width + column;
            // Sign-extending the low 16 bits lets the signed saturating
            // pack keep exactly those bits.
            const __m128i a = _mm_srai_epi32(_mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)), 16), 16);
            const __m128i b =
                _mm_srai_epi32(_mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4)), 16), 16);
            packed = _mm_packs_epi32(a, b);
            column += 8;
            if (column == stride) {
                column = 0;
                ++row;
            }
        } else {
            const Position next = Straddling(in, straddling, 8, width, {row, column});
            row = next.row;
            column = next.column;
            packed = _mm_load_si128(reinterpret_cast<const __m128i *>(straddling));
        }
        if (stream)
            _mm_stream_si128(reinterpret_cast<__m128i *>(out + j), packed);
        else
            _mm_store_si128(reinterpret_cast<__m128i *>(out + j), packed);
    }
    cursor.row = row;
    cursor.column = column;
    WritePixels(in, out + j, total - j, cursor);
}

__attribute__((target("avx2"))) void NarrowImageAvx2(const uint32_t *in, uint16_t *out, int32_t width,
                                                     int32_t height, bool stream) {
    BufferCursor cursor(width);
    const int64_t total = cursor.stride * height;
    int64_t j = WriteUpToAlignment(in, out, total, 32, cursor);
    int64_t row = cursor.row, column = cursor.column;
    const int64_t stride = cursor.stride;
    alignas(32) uint16_t straddling[16];
    for (; j + 16 <= total; j += 16) {
        __m256i packed;
        if (column + 16 <= width) {
            const uint32_t *src = in + row * width + column;
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 8));
            a = _mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16);
            b = _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16);
            // The pack works within 128-bit lanes; the permute puts the
            // four quarters back in order.
            packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
            column += 16;
            if (column == stride) {
                column = 0;
                ++row;
            }
        } else {
            const Position next = Straddling(in, straddling, 16, width, {row, column});
            row = next.row;
            column = next.column;
            packed = _mm256_load_si256(reinterpret_cast<const __m256i *>(straddling));
        }
        if (stream)
            _mm256_stream_si256(reinterpret_cast<__m256i *>(out + j), packed);
        else
            _mm256_store_si256(reinterpret_cast<__m256i *>(out + j), packed);
    }
    cursor.row = row;
    cursor.column = column;
    WritePixels(in, out + j, total - j, cursor);
}

// One aligned 32-byte store, streaming or not.
__attribute__((target("avx2"))) inline void Store32Bytes(uint16_t *at, bool stream, __m256i packed) {
    if (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(at), packed);
    else
        _mm256_store_si256(reinterpret_cast<__m256i *>(at), packed);
}

// The stores are aligned (the kernels walk the buffer), but an odd width
// leaves each row's source at its own offset within a cache line, so
// unaligned 64-byte loads would split a line every time. Where the row's
// source is off its alignment, this loads whole aligned lines and puts each
// vector together from two of them (one permute), so every line is loaded
// once and never split. Converts two vectors at a time from `column` of the
// row whose source is `rowIn` (within the image `in`), as far as the row goes; advances `j` and
// returns the new column.
__attribute__((target("avx512f,avx512bw"))) int64_t NarrowRowRunAvx512(const uint32_t *in, const uint32_t *end,
                                                                       const uint32_t *rowIn, uint16_t *out,
                                                                       int64_t width, int64_t total, bool stream,
                                                                       int64_t column, int64_t &j) {
    constexpr __mmask16 kAll = 0xFFFF;
    const uint32_t *src = rowIn + column;
    const uintptr_t address = reinterpret_cast<uintptr_t>(src);
    const int64_t offset = static_cast<int64_t>((address & 63) / sizeof(uint32_t));
    // Aligned lines only where the elements are themselves aligned, and
    // never a line that starts before the image: it may lie outside the
    // caller's array.
    if (offset != 0 && (address & 3) == 0 &&
        address - static_cast<uintptr_t>(offset) * sizeof(uint32_t) >= reinterpret_cast<uintptr_t>(in)) {
        const __m512i select = _mm512_add_epi32(
            _mm512_set1_epi32(static_cast<int>(offset)),
            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        const uint32_t *line = src - offset;
        // The last line loaded reaches up to 15 elements past the pixels
        // converted: only while it still lies inside the image, the rest of
        // the row takes the unaligned loads below.
        const auto fits = [&] { return column + 32 <= width && j + 32 <= total && line + 48 <= end; };
        __m512i low = fits() ? _mm512_load_si512(line) : _mm512_setzero_si512();
        while (fits()) {
            const __m512i middle = _mm512_load_si512(line + 16);
            const __m512i high = _mm512_load_si512(line + 32);
            Store32Bytes(out + j, stream, _mm512_maskz_cvtepi32_epi16(kAll, _mm512_permutex2var_epi32(low, select, middle)));
            Store32Bytes(out + j + 16, stream,
                         _mm512_maskz_cvtepi32_epi16(kAll, _mm512_permutex2var_epi32(middle, select, high)));
            low = high;
            line += 32;
            column += 32;
            j += 32;
        }
    }
    while (column + 32 <= width && j + 32 <= total) {
        src = rowIn + column;
        Store32Bytes(out + j, stream, _mm512_maskz_cvtepi32_epi16(kAll, _mm512_loadu_si512(src)));
        Store32Bytes(out + j + 16, stream, _mm512_maskz_cvtepi32_epi16(kAll, _mm512_loadu_si512(src + 16)));
        column += 32;
        j += 32;
    }
    return column;
}

__attribute__((target("avx512f,avx512bw"))) void NarrowImageAvx512(const uint32_t *in, uint16_t *out, int32_t width,
                                                                   int32_t height, bool stream) {
    BufferCursor cursor(width);
    const int64_t total = cursor.stride * height;
    const uint32_t *imageEnd = in + static_cast<int64_t>(width) * height;
    int64_t j = WriteUpToAlignment(in, out, total, 32, cursor);
    int64_t row = cursor.row, column = cursor.column;
    const int64_t stride = cursor.stride;
    // The zero-masked conversion: the plain one draws on an undefined
    // register that GCC 12 warns about.
    constexpr __mmask16 kAll = 0xFFFF;
    alignas(32) uint16_t straddling[16];
    while (j + 16 <= total) {
        // Two vectors at a time along a row, as far as the row goes.
        column = NarrowRowRunAvx512(in, imageEnd, in + row * width, out, width, total, stream, column, j);
        if (column == stride) {
            column = 0;
            ++row;
            continue;
        }
        if (j + 16 > total) break;
        if (column + 16 <= width) {
            Store32Bytes(out + j, stream, _mm512_maskz_cvtepi32_epi16(kAll, _mm512_loadu_si512(in + row * width + column)));
            column += 16;
        } else {
            const Position next = Straddling(in, straddling, 16, width, {row, column});
            row = next.row;
            column = next.column;
            Store32Bytes(out + j, stream, _mm256_load_si256(reinterpret_cast<const __m256i *>(straddling)));
        }
        if (column == stride) {
            column = 0;
            ++row;
        }
        j += 16;
    }
    cursor.row = row;
    cursor.column = column;
    WritePixels(in, out + j, total - j, cursor);
}

NarrowImageFn ChooseNarrowImage() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return NarrowImageAvx512;
    if (__builtin_cpu_supports("avx2")) return NarrowImageAvx2;
    return NarrowImageSse2;
}

void DrainStreamingStores() { _mm_sfence(); }

#else

void NarrowImagePortable(const uint32_t *in, uint16_t *out, int32_t width, int32_t height, bool) {
    BufferCursor cursor(width);
    WritePixels(in, out, cursor.stride * height, cursor);
}

NarrowImageFn ChooseNarrowImage() { return NarrowImagePortable; }
void DrainStreamingStores() {}

#endif

// An image converted into a buffer that outgrows the core's own cache
// would only push the source out of it: its lines are evicted long before
// the host reads them. Streaming stores skip the cache and the read of each
// line before it is written.
size_t StreamingThreshold() {
    const size_t cache = CoreCacheBytes();
    return cache > 0 ? cache : size_t{4} << 20;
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
    if (elementSize == 4) {
        static const NarrowImageFn narrowImage = ChooseNarrowImage();
        narrowImage(static_cast<const uint32_t *>(elements), out, width, height, stream);
        // Streaming stores are weakly ordered: they must be visible before
        // the caller hands the buffer on.
        if (stream) DrainStreamingStores();
        return;
    }
    const int64_t stride = PaddedRowPixels(width);
    const size_t padding = static_cast<size_t>(stride - width);
    for (int32_t y = 0; y < height; ++y) {
        uint16_t *row = out + y * stride;
        std::memcpy(row, static_cast<const uint16_t *>(elements) + static_cast<int64_t>(y) * width,
                    static_cast<size_t>(width) * sizeof(uint16_t));
        if (padding) std::memset(row + width, 0, padding * sizeof(uint16_t));
    }
}
