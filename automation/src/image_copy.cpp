// Built with -O3: the narrowing loop must vectorise, and GCC 12 does not
// vectorise at -O2.
#include "automation/image_copy.h"

#include <cstring>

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

void NarrowRow(const uint32_t *__restrict in, uint16_t *__restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(in[x]);
}

}  // namespace

void CopyImageRows(const void *elements, UINT elementSize, int32_t width, int32_t height, uint16_t *out) {
    if (width <= 0 || height <= 0) return;
    const int64_t stride = PaddedRowPixels(width);
    const size_t padding = static_cast<size_t>(stride - width);
    for (int32_t y = 0; y < height; ++y) {
        uint16_t *row = out + y * stride;
        if (elementSize == 4) {
            NarrowRow(static_cast<const uint32_t *>(elements) + static_cast<int64_t>(y) * width, row, width);
        } else {
            std::memcpy(row, static_cast<const uint16_t *>(elements) + static_cast<int64_t>(y) * width,
                        static_cast<size_t>(width) * sizeof(uint16_t));
        }
        if (padding) std::memset(row + width, 0, padding * sizeof(uint16_t));
    }
}
