// An Alpaca camera's image, as the server sends it, turned into the pixels
// the driver hands out: 32-bit integers with x fastest (NumX x NumY, and
// the planes of a rank 3 image one after the other).
//
// Both forms order the pixels as the JSON array Value[x][y] (or
// Value[x][y][plane]) nests them: the rightmost index changes fastest. So
// both are transposed on the way, in blocks that stay in the cache.
//
// Nothing here trusts the server: a header or body that does not add up is
// an ImageError, and no byte outside the body is ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "alpaca_protocol/image_bytes.h"

namespace alpaca_driver {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An Alpaca error carried by the image answer itself: its number and the
// server's message.
struct ImageAlpacaError {
    int32_t number = 0;
    std::string message;
};

struct ImageShape {
    int32_t rank = 2;
    int32_t numX = 0;
    int32_t numY = 0;
    int32_t planes = 1;   // 1 for rank 2
    size_t pixelCount() const { return static_cast<size_t>(numX) * static_cast<size_t>(numY) * static_cast<size_t>(planes); }
};

// What a binary answer (application/imagebytes) holds: either an Alpaca
// error (its message follows the header) or an image of `shape`, its pixels
// a view into the body. Throws ImageError for a header or length that does
// not add up (checked by the protocol library's decoder) and for an image
// without pixels.
struct ImageBytesLayout {
    ImageAlpacaError error;
    ImageShape shape;
    alpaca::ElementType transmissionType = alpaca::ElementType::Unknown;
    std::span<const std::byte> pixels;
};
ImageBytesLayout inspectImageBytes(const uint8_t *body, size_t size);

// Writes layout.shape.pixelCount() pixels to `pixels`, x fastest. Throws
// ImageError for a value that is no 32-bit integer (a fraction is rounded;
// a value beyond the 32-bit range or not finite is refused).
void decodeImageBytes(const ImageBytesLayout &layout, int32_t *pixels);

// The JSON form: the Value array's numbers in the order they come into
// `values` (for transposeToPixels), with its shape; an Alpaca error in the
// answer is returned instead. Throws ImageError for text that is not such
// an answer, a ragged or empty array, or a value that is no 32-bit integer.
struct JsonImage {
    ImageAlpacaError error;
    ImageShape shape;
};
JsonImage decodeJsonImage(const char *text, size_t size, std::vector<int32_t> &values);

// The common step of both forms: `source` holds Value[x][y][p] with p
// fastest; `pixels` gets [p][y][x], x fastest.
void transposeToPixels(const int32_t *source, const ImageShape &shape, int32_t *pixels);

}  // namespace alpaca_driver
