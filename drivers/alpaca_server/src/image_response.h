// The last image on the wire, produced piece by piece while it is sent, so
// that a 16-megapixel frame never exists twice in the server: the driver's
// x-fastest pixels are transposed a strip of columns at a time into the
// wire's y-fastest order, as application/imagebytes (16-bit elements when
// every pixel fits) or as the JSON Value[x][y] text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "camera_device.h"

namespace alpaca_server {

// The whole imagebytes body's size.
std::size_t image_bytes_size(const HeldImage &image);

// Where the pieces of an image are made. Kept by each sending thread, so
// that piece after piece and request after request use the same memory:
// fresh memory costs a page fault for every 4 KiB of a 32 MB image.
class PieceBuffer {
public:
    char *reserve(std::size_t size);

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// The imagebytes body's bytes from `offset` on: at least one, at most
// `room`, in `buffer`. Any offset within the body may be asked.
std::string_view image_bytes_piece(const HeldImage &image, uint32_t clientTransactionId, uint32_t serverTransactionId,
                                   std::size_t offset, std::size_t room, PieceBuffer &buffer);

// The JSON image response, piece after piece: `next` appends the following
// piece to `out` and returns false once the whole text has been given.
class JsonImageWriter {
public:
    JsonImageWriter(std::shared_ptr<HeldImage> image, uint32_t clientTransactionId, uint32_t serverTransactionId);
    bool next(std::string &out);

private:
    std::shared_ptr<HeldImage> image_;
    uint32_t client_, server_;
    std::size_t column_ = 0;
    bool started_ = false, finished_ = false;
    std::vector<int32_t> strip_;
};

}  // namespace alpaca_server
