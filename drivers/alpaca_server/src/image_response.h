// The last image in the wire's form, prepared once per exposure and kept, so
// that an imagearray request only sends bytes: the driver's x-fastest pixels
// transposed into the wire's y-fastest order, in 16-bit elements when every
// pixel fits (told during the transposition itself: the pixels are narrowed
// on the guess that they fit, and transposed again in 32 bits when one does
// not). The JSON Value[x][y] text is written from the same wire form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "camera_device.h"

namespace alpaca_server {

// Memory for a wire form, kept from one exposure to the next: fresh memory
// costs a page fault for every 4 KiB, as much as the transposition itself.
struct WireBuffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
};

class PreparedImage {
public:
    PreparedImage(WireBuffer wire, std::size_t numX, std::size_t numY, bool uint16)
        : wire_(std::move(wire)), numX_(numX), numY_(numY), uint16_(uint16) {}

    std::size_t numX() const { return numX_; }
    std::size_t numY() const { return numY_; }
    // Every pixel within 0 to 65535: the image travels as 16-bit elements.
    bool fitsUInt16() const { return uint16_; }
    // The pixels as imagebytes carries them (y fastest).
    const char *wire() const { return wire_.data.get(); }
    std::size_t wireSize() const { return numX_ * numY_ * (uint16_ ? 2 : 4); }
    // Pixel (x, y).
    int32_t at(std::size_t x, std::size_t y) const;
    // The memory, for the next image, once nothing else uses this one.
    WireBuffer takeBuffer() { return std::move(wire_); }

private:
    WireBuffer wire_;
    std::size_t numX_, numY_;
    bool uint16_;
};

// The wire form of a driver's image, in `spare` when it is large enough;
// throws std::bad_alloc.
std::shared_ptr<PreparedImage> prepare_image(const HeldImage &image, WireBuffer spare = {});

// The whole imagebytes body's size.
std::size_t image_bytes_size(const PreparedImage &image);

// Where the body's first piece (the header and the first pixels, in one
// write: alone, the header's 44 bytes would wait for the acknowledgement of
// the HTTP head) is put together. Kept by each sending thread.
class PieceBuffer {
public:
    char *reserve(std::size_t size);

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// The imagebytes body's bytes from `offset` on: at least one, at most
// `room`, in `buffer` or in the image itself. Any offset within the body may
// be asked.
std::string_view image_bytes_piece(const PreparedImage &image, uint32_t clientTransactionId,
                                   uint32_t serverTransactionId, std::size_t offset, std::size_t room,
                                   PieceBuffer &buffer);

// The JSON image response, piece after piece: `next` appends the following
// piece to `out` and returns false once the whole text has been given.
class JsonImageWriter {
public:
    JsonImageWriter(std::shared_ptr<const PreparedImage> image, uint32_t clientTransactionId,
                    uint32_t serverTransactionId);
    bool next(std::string &out);

private:
    std::shared_ptr<const PreparedImage> image_;
    uint32_t client_, server_;
    std::size_t column_ = 0;
    bool started_ = false, finished_ = false;
};

}  // namespace alpaca_server
