#include "image_response.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "alpaca_protocol/image_bytes.h"
#include "alpaca_protocol/protocol_names.h"
#include "alpaca_protocol/transpose.h"

namespace alpaca_server {

namespace {

// Columns per piece: 256 columns of a 4096-pixel-high image are 2 MiB in 16
// bits. Within a piece the transposition goes through blocks of 256 rows in
// 8 x 8 tiles: the image's power-of-two strides map many rows to one cache
// set, and these sizes keep what is read and written in cache.
constexpr std::size_t kStripColumns = 256;
constexpr std::size_t kRowBlock = 256;
constexpr std::size_t kTile = 8;

std::size_t elementSize(const HeldImage &image) { return image.fitsUInt16() ? 2 : 4; }

template <typename Out>
void transposeScalar(const HeldImage &image, std::size_t column0, std::size_t columns, std::size_t row0,
                     std::size_t rowEnd, std::size_t columnFrom, Out *out) {
    const std::size_t numX = image.numX(), numY = image.numY();
    for (std::size_t c = columnFrom; c < columns; ++c) {
        const int32_t *in = image.pixels() + column0 + c;
        Out *o = out + c * numY;
        for (std::size_t row = row0; row < rowEnd; ++row) o[row] = static_cast<Out>(in[row * numX]);
    }
}

template <typename Out>
void transposeStrip(const HeldImage &image, std::size_t column0, std::size_t columns, Out *out) {
    const std::size_t numY = image.numY();
    for (std::size_t row0 = 0; row0 < numY; row0 += kRowBlock) {
        const std::size_t rowEnd = std::min(numY, row0 + kRowBlock);
        for (std::size_t c = 0; c < columns; c += kTile)
            transposeScalar(image, column0, std::min(columns, c + kTile), row0, rowEnd, c, out);
    }
}

#if defined(__SSE2__)
// Eight pixels known to lie within 0 to 65535, as eight 16-bit elements.
inline __m128i narrow8(const int32_t *p) {
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i low = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), bias);
    const __m128i high = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4)), bias);
    return _mm_xor_si128(_mm_packs_epi32(low, high), _mm_set1_epi16(static_cast<short>(0x8000)));
}

// An 8 x 8 tile: eight rows of the driver's array in, eight columns out.
inline void tile8(const int32_t *in, std::size_t numX, uint16_t *out, std::size_t numY) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = narrow8(in + i * numX);
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    const __m128i o[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
                          _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                          _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i * numY), o[i]);
}

template <>
void transposeStrip<uint16_t>(const HeldImage &image, std::size_t column0, std::size_t columns, uint16_t *out) {
    const std::size_t numX = image.numX(), numY = image.numY();
    const std::size_t columns8 = columns & ~(kTile - 1), rows8 = numY & ~(kTile - 1);
    for (std::size_t row0 = 0; row0 < rows8; row0 += kRowBlock) {
        const std::size_t rowEnd = std::min(rows8, row0 + kRowBlock);
        for (std::size_t c = 0; c < columns8; c += kTile)
            for (std::size_t row = row0; row < rowEnd; row += kTile)
                tile8(image.pixels() + row * numX + column0 + c, numX, out + c * numY + row, numY);
    }
    // The edges: the last columns, and the rows below the last whole tile.
    transposeScalar(image, column0, columns, 0, rows8, columns8, out);
    transposeScalar(image, column0, columns, rows8, numY, 0, out);
}
#endif

}  // namespace

std::size_t image_bytes_size(const HeldImage &image) {
    return alpaca::kImageBytesHeaderSize + image.numX() * image.numY() * elementSize(image);
}

char *PieceBuffer::reserve(std::size_t size) {
    if (size > capacity_) {
        data_.reset();
        data_ = std::make_unique_for_overwrite<char[]>(size);
        capacity_ = size;
    }
    return data_.get();
}

std::string_view image_bytes_piece(const HeldImage &image, uint32_t clientTransactionId, uint32_t serverTransactionId,
                                   std::size_t offset, std::size_t room, PieceBuffer &buffer) {
    constexpr std::size_t kHeader = alpaca::kImageBytesHeaderSize;
    const std::size_t size = elementSize(image);
    const std::size_t columnBytes = image.numY() * size;
    // The header goes out with the first strip, in one write: alone, its
    // 44 bytes would wait for the acknowledgement of the HTTP head.
    const std::size_t pixelOffset = offset < kHeader ? 0 : offset - kHeader;
    const std::size_t column0 = columnBytes ? pixelOffset / columnBytes : 0;
    const std::size_t columns = std::min(kStripColumns, image.numX() - column0);
    const std::size_t lead = offset < kHeader ? kHeader : 0;
    char *out = buffer.reserve(lead + columns * columnBytes);
    if (lead) {
        alpaca::ImageBytesHeader h;
        h.client_transaction_id = clientTransactionId;
        h.server_transaction_id = serverTransactionId;
        h.image_element_type = alpaca::ElementType::Int32;
        h.transmission_element_type = image.fitsUInt16() ? alpaca::ElementType::UInt16 : alpaca::ElementType::Int32;
        h.rank = 2;
        h.dimension1 = static_cast<int32_t>(image.numX());
        h.dimension2 = static_cast<int32_t>(image.numY());
        const auto header = alpaca::encode_header(h);
        std::memcpy(out, header.data(), header.size());
    }
    if (size == 2)
        transposeStrip(image, column0, columns, reinterpret_cast<uint16_t *>(out + lead));
    else
        transposeStrip(image, column0, columns, reinterpret_cast<int32_t *>(out + lead));
    const std::size_t skip = lead ? offset : pixelOffset - column0 * columnBytes;
    return {out + skip, std::min(room, lead + columns * columnBytes - skip)};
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
        std::vector<int32_t> &strip = strip_;
        strip.resize(columns * numY);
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
