// Pixel order between the drivers and the wire. A driver's image array is
// NumX x NumY with x changing fastest in memory (row after row of the
// chip); the wire (JSON Value[x][y] and application/imagebytes) has y
// changing fastest. Both directions are the same transposition of a
// row-major matrix; it goes through the image in square tiles so that both
// the reads and the writes stay in cache on a 16-megapixel frame.
#pragma once

#include <algorithm>
#include <cstddef>

namespace alpaca {

inline constexpr std::size_t kTransposeTile = 64;

// source: rows x columns, a row's elements consecutive; destination:
// columns x rows, likewise. Each element is converted with static_cast (the
// caller has checked that every value fits the destination type).
template <typename Source, typename Destination>
void transpose(const Source *source, std::size_t rows, std::size_t columns, Destination *destination) {
    for (std::size_t row0 = 0; row0 < rows; row0 += kTransposeTile) {
        const std::size_t row_end = std::min(rows, row0 + kTransposeTile);
        for (std::size_t column0 = 0; column0 < columns; column0 += kTransposeTile) {
            const std::size_t column_end = std::min(columns, column0 + kTransposeTile);
            for (std::size_t column = column0; column < column_end; ++column) {
                Destination *out = destination + column * rows;
                for (std::size_t row = row0; row < row_end; ++row)
                    out[row] = static_cast<Destination>(source[row * columns + column]);
            }
        }
    }
}

// A driver's x-fastest array (num_x * num_y) into the wire's y-fastest order.
template <typename Source, typename Destination>
void driver_to_wire(const Source *pixels, std::size_t num_x, std::size_t num_y, Destination *wire) {
    transpose(pixels, num_y, num_x, wire);
}

// The wire's y-fastest order back into a driver's x-fastest array.
template <typename Source, typename Destination>
void wire_to_driver(const Source *wire, std::size_t num_x, std::size_t num_y, Destination *pixels) {
    transpose(wire, num_x, num_y, pixels);
}

}  // namespace alpaca
