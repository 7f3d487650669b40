// The Alpaca camera driver's image decoding, fed what a server could send:
// the first byte picks the form (binary application/imagebytes, or the
// JSON answer), the rest is the body. Whatever the body, the decoder either
// refuses it or writes exactly the pixels its shape promises, reading
// nothing outside the body (AddressSanitizer watches).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool binary = (data[0] & 1) == 0;
    ++data;
    --size;
    // The body in a buffer of its own size, so that a read past it is seen.
    std::vector<uint8_t> body(data, data + size);
    try {
        if (binary) {
            const auto layout = alpaca_driver::inspectImageBytes(body.data(), body.size());
            if (layout.error.number != 0) return 0;
            std::vector<int32_t> pixels(layout.shape.pixelCount());
            alpaca_driver::decodeImageBytes(layout, pixels.data());
        } else {
            std::vector<int32_t> values;
            const auto image = alpaca_driver::decodeJsonImage(reinterpret_cast<const char *>(body.data()),
                                                              body.size(), values);
            if (image.error.number != 0) return 0;
            if (values.size() != image.shape.pixelCount()) __builtin_trap();
            std::vector<int32_t> pixels(values.size());
            alpaca_driver::transposeToPixels(values.data(), image.shape, pixels.data());
        }
    } catch (const alpaca_driver::ImageError &) {
    }
    return 0;
}
