// Conversion of a driver's image array into the host's buffer layout:
// 16-bit pixels (the low 16 bits of each element), rows from the top, each
// row followed by zero pixels up to a multiple of 4 pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/oleauto.h"

// Integer elements at least two bytes wide, whose first two bytes are the
// pixel's low 16 bits.
bool IsIntegerImageElement(VARTYPE elementType, UINT elementSize);

// Pixels per host row: the width rounded up to a multiple of 4.
constexpr int64_t PaddedRowPixels(int32_t width) { return (static_cast<int64_t>(width) + 3) / 4 * 4; }

// One pass, straight into the host's buffer. elementSize is 2 or 4. The
// widest instruction set the processor has is used; a buffer larger than
// the core's cache is written past the cache.
void CopyImageRows(const void *elements, UINT elementSize, int32_t width, int32_t height, uint16_t *out);

// The same, with the choice of stores made by the caller: `stream` writes
// past the cache. For comparing the two.
void CopyImageRowsWith(const void *elements, UINT elementSize, int32_t width, int32_t height, uint16_t *out,
                       bool stream);
