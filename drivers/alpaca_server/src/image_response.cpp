#include "image_response.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "alpaca_protocol/image_bytes.h"
#include "alpaca_protocol/protocol_names.h"
#include "alpaca_protocol/transpose.h"

namespace alpaca_server {

namespace {

// Columns per strip: a strip of a 4096-pixel-high image is 512 KiB in 16
// bits, small enough for the cache and large enough for few writes.
constexpr std::size_t kStripColumns = alpaca::kTransposeTile;

std::size_t elementSize(const HeldImage &image) { return image.fitsUInt16() ? 2 : 4; }

template <typename Out>
void transposeStrip(const HeldImage &image, std::size_t column0, std::size_t columns, Out *out) {
    // Rows of the strip are numX apart in the driver's array.
    const std::size_t numX = image.numX(), numY = image.numY();
    for (std::size_t row0 = 0; row0 < numY; row0 += alpaca::kTransposeTile) {
        const std::size_t rowEnd = std::min(numY, row0 + alpaca::kTransposeTile);
        for (std::size_t c = 0; c < columns; ++c) {
            const int32_t *in = image.pixels() + column0 + c;
            Out *o = out + c * numY;
            for (std::size_t row = row0; row < rowEnd; ++row) o[row] = static_cast<Out>(in[row * numX]);
        }
    }
}

}  // namespace

std::size_t image_bytes_size(const HeldImage &image) {
    return alpaca::kImageBytesHeaderSize + image.numX() * image.numY() * elementSize(image);
}

std::size_t image_bytes_piece(const HeldImage &image, uint32_t clientTransactionId, uint32_t serverTransactionId,
                              std::size_t offset, std::size_t room, std::string &out) {
    if (offset < alpaca::kImageBytesHeaderSize) {
        alpaca::ImageBytesHeader h;
        h.client_transaction_id = clientTransactionId;
        h.server_transaction_id = serverTransactionId;
        h.image_element_type = alpaca::ElementType::Int32;
        h.transmission_element_type = image.fitsUInt16() ? alpaca::ElementType::UInt16 : alpaca::ElementType::Int32;
        h.rank = 2;
        h.dimension1 = static_cast<int32_t>(image.numX());
        h.dimension2 = static_cast<int32_t>(image.numY());
        const auto header = alpaca::encode_header(h);
        const std::size_t n = std::min(room, header.size() - offset);
        out.assign(reinterpret_cast<const char *>(header.data()) + offset, n);
        return n;
    }
    const std::size_t size = elementSize(image);
    const std::size_t columnBytes = image.numY() * size;
    const std::size_t pixelOffset = offset - alpaca::kImageBytesHeaderSize;
    const std::size_t column0 = pixelOffset / columnBytes;
    const std::size_t columns = std::min(kStripColumns, image.numX() - column0);
    out.resize(columns * columnBytes);
    if (size == 2)
        transposeStrip(image, column0, columns, reinterpret_cast<uint16_t *>(out.data()));
    else
        transposeStrip(image, column0, columns, reinterpret_cast<int32_t *>(out.data()));
    const std::size_t skip = pixelOffset - column0 * columnBytes;
    const std::size_t n = std::min(room, out.size() - skip);
    if (skip) out.erase(0, skip);
    out.resize(n);
    return n;
}

JsonImageWriter::JsonImageWriter(std::shared_ptr<HeldImage> image, uint32_t clientTransactionId,
                                 uint32_t serverTransactionId)
    : image_(std::move(image)), client_(clientTransactionId), server_(serverTransactionId) {}

bool JsonImageWriter::next(std::string &out) {
    out.clear();
    if (finished_) return false;
    if (!started_) {
        started_ = true;
        out = "{\"Type\":2,\"Rank\":2,\"Value\":[";
    }
    const std::size_t numX = image_->numX(), numY = image_->numY();
    if (column_ < numX) {
        const std::size_t columns = std::min(kStripColumns, numX - column_);
        std::vector<int32_t> strip(columns * numY);
        transposeStrip(*image_, column_, columns, strip.data());
        out.reserve(out.size() + strip.size() * 7 + columns * 4);
        char number[16];
        for (std::size_t c = 0; c < columns; ++c) {
            if (column_ + c > 0) out += ',';
            out += '[';
            for (std::size_t y = 0; y < numY; ++y) {
                if (y) out += ',';
                const auto r = std::to_chars(number, number + sizeof number, strip[c * numY + y]);
                out.append(number, r.ptr);
            }
            out += ']';
        }
        column_ += columns;
        return true;
    }
    out += "],\"" + std::string(alpaca::kClientTransactionId) + "\":" + std::to_string(client_) + ",\"" +
           std::string(alpaca::kServerTransactionId) + "\":" + std::to_string(server_) + ",\"" +
           std::string(alpaca::kErrorNumber) + "\":0,\"" + std::string(alpaca::kErrorMessage) + "\":\"\"}";
    finished_ = true;
    return true;
}

}  // namespace alpaca_server
