/*
 * Turns a driver's image, held with x fastest, into the wire form, where y is fastest: the value
 * at (x, y) lies at x * numY + y. The image goes out in 16 bits when every pixel fits and in 32
 * bits otherwise. The transposition walks 256-column strips in 256-row blocks of 8 x 8 tiles,
 * using SSE2 where the compiler offers it, and ORs all pixels together to choose the width. The
 * prepared image is then sent either as ImageBytes pieces, header first, or as JSON in chunks of
 * columns.
 */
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

// Within the image, strips of 256 columns (2 MiB of a 4096-pixel-high image
// in 16 bits), and within a strip blocks of 256 rows in 8 x 8 tiles: the
// image's power-of-two strides map many rows to one cache set, and these
// sizes keep what is read and written in cache.
constexpr std::size_t kStripColumns = 256;
// Both sizes are multiples of kTile, so only the image's own edges leave partial tiles.
constexpr std::size_t kRowBlock = 256;
constexpr std::size_t kTile = 8;
// The pixels that go out with the header in the body's first write.
constexpr std::size_t kFirstPiece = 64 * 1024;

// The pixels' bits ORed together: a negative pixel sets the high bits as
// well, so every pixel fits 16 bits exactly when the result does.
template <typename Out>
uint32_t transposeScalar(const int32_t *pixels, std::size_t numX, std::size_t numY, std::size_t column0,
                         std::size_t columns, std::size_t row0, std::size_t rowEnd, std::size_t columnFrom,
                         Out *out) {
    // Copies columns columnFrom to columns - 1 of the strip, for rows row0 to rowEnd - 1. A
    // negative pixel such as -1 sets bits to 0xFFFFFFFF, which forces the 32-bit pass.
    uint32_t bits = 0;
    for (std::size_t c = columnFrom; c < columns; ++c) {
        const int32_t *in = pixels + column0 + c;
        // Column x of the input becomes row x of the output, numY values long.
        Out *o = out + (column0 + c) * numY;
        for (std::size_t row = row0; row < rowEnd; ++row) {
            const int32_t v = in[row * numX];
            bits |= static_cast<uint32_t>(v);
            o[row] = static_cast<Out>(v);
        }
    }
    return bits;
}

template <typename Out>
uint32_t transposeStrip(const int32_t *pixels, std::size_t numX, std::size_t numY, std::size_t column0,
                        std::size_t columns, Out *out) {
    // Runs row block by row block, and within each block walks 8-column tiles across the strip.
    uint32_t bits = 0;
    for (std::size_t row0 = 0; row0 < numY; row0 += kRowBlock) {
        const std::size_t rowEnd = std::min(numY, row0 + kRowBlock);
        for (std::size_t c = 0; c < columns; c += kTile)
            bits |= transposeScalar(pixels, numX, numY, column0, std::min(columns, c + kTile), row0, rowEnd, c, out);
    }
    return bits;
}

#if defined(__SSE2__)
// Eight pixels as eight 16-bit elements (right when they lie within 0 to
// 65535); their bits are ORed into `bits`.
inline __m128i narrow8(const int32_t *p, __m128i &bits) {
    // Subtracting 32768 maps 0..65535 onto the signed range, so the saturating signed pack keeps
    // it exactly. XOR with 0x8000 then restores it. For example, 65535 becomes 32767, packs to
    // 0x7FFF and returns as 0xFFFF; 0 becomes -32768, 0x8000, then 0x0000.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4));
    // The OR uses the raw 32-bit pixels, so a value outside 0..65535 still shows in bits even
    // though the pack saturates it.
    bits = _mm_or_si128(bits, _mm_or_si128(low, high));
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias)),
                         _mm_set1_epi16(static_cast<short>(0x8000)));
}

// An 8 x 8 tile: eight rows of the driver's array in, eight columns out.
inline void tile8(const int32_t *in, std::size_t numX, uint16_t *out, std::size_t numY, __m128i &bits) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = narrow8(in + i * numX, bits);
    // Three rounds of interleaving, over 16-bit, 32-bit and 64-bit pairs, turn the eight loaded
    // rows into eight columns of eight.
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
uint32_t transposeStrip<uint16_t>(const int32_t *pixels, std::size_t numX, std::size_t numY, std::size_t column0,
                                  std::size_t columns, uint16_t *out) {
    // Only whole 8 x 8 tiles go through SSE. For example, 250 columns and 3000 rows give columns8
    // 248 and rows8 2992.
    const std::size_t columns8 = columns & ~(kTile - 1), rows8 = numY & ~(kTile - 1);
    __m128i bits = _mm_setzero_si128();
    for (std::size_t row0 = 0; row0 < rows8; row0 += kRowBlock) {
        const std::size_t rowEnd = std::min(rows8, row0 + kRowBlock);
        for (std::size_t c = 0; c < columns8; c += kTile)
            for (std::size_t row = row0; row < rowEnd; row += kTile)
                tile8(pixels + row * numX + column0 + c, numX, out + (column0 + c) * numY + row, numY, bits);
    }
    // Folds the four 32-bit lanes of bits into the lowest one.
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 8));
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 4));
    // The edges: the last columns, and the rows below the last whole tile.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(bits)) |
           transposeScalar(pixels, numX, numY, column0, columns, 0, rows8, columns8, out) |
           transposeScalar(pixels, numX, numY, column0, columns, rows8, numY, 0, out);
}
#endif

// Covers the image in strips of up to kStripColumns columns; the last strip may be narrower.
// Returns the OR of every pixel.
template <typename Out>
uint32_t transposeAll(const int32_t *pixels, std::size_t numX, std::size_t numY, Out *out) {
    uint32_t bits = 0;
    for (std::size_t column0 = 0; column0 < numX; column0 += kStripColumns)
        bits |= transposeStrip(pixels, numX, numY, column0, std::min(kStripColumns, numX - column0), out);
    return bits;
}

}  // namespace

// memcpy reads the value whatever the buffer's alignment; a 16-bit image is widened without a
// sign.
int32_t PreparedImage::at(std::size_t x, std::size_t y) const {
    const std::size_t i = x * numY_ + y;
    if (uint16_) {
        uint16_t v;
        std::memcpy(&v, wire() + 2 * i, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, wire() + 4 * i, 4);
    return v;
}

// Tries 16 bits first, writing count * 2 bytes. If any pixel falls outside 0..65535, it writes the
// whole image again in 32 bits, needing count * 4 bytes. For example, a 4096 x 3072 image takes
// 25,165,824 bytes in 16 bits.
std::shared_ptr<PreparedImage> prepare_image(const HeldImage &image, WireBuffer spare) {
    const std::size_t numX = image.numX(), numY = image.numY(), count = numX * numY;
    auto room = [&spare](std::size_t size) {
        // The spare buffer is reused when it is big enough. Otherwise the old memory is freed
        // before the new allocation, so both are not held at once.
        if (spare.capacity < size) {
            spare.data.reset();
            // The memory is left uninitialised, because the transposition writes every byte of the
            // image.
            spare.data = std::make_unique_for_overwrite<char[]>(size);
            spare.capacity = size;
        }
        return spare.data.get();
    };
    // The common case in one pass; a pixel beyond 16 bits costs a second.
    if (transposeAll(image.pixels(), numX, numY, reinterpret_cast<uint16_t *>(room(count * 2))) <= 0xFFFFu)
        return std::make_shared<PreparedImage>(std::move(spare), numX, numY, true);
    transposeAll(image.pixels(), numX, numY, reinterpret_cast<int32_t *>(room(count * 4)));
    return std::make_shared<PreparedImage>(std::move(spare), numX, numY, false);
}

std::size_t image_bytes_size(const PreparedImage &image) { return alpaca::kImageBytesHeaderSize + image.wireSize(); }

// Grows only, and does not keep the contents; a smaller request reuses the memory as it is.
char *PieceBuffer::reserve(std::size_t size) {
    if (size > capacity_) {
        data_.reset();
        data_ = std::make_unique_for_overwrite<char[]>(size);
        capacity_ = size;
    }
    return data_.get();
}

// The caller keeps offset below image_bytes_size(image). Before the end of the header, the header
// and up to 64 KiB of pixels are copied into buffer. Beyond it, a view straight into the wire data
// is returned, with no copy. For example, offset 0 yields the header plus 65536 bytes, and the
// next offset starts at wire byte 65536.
std::string_view image_bytes_piece(const PreparedImage &image, uint32_t clientTransactionId,
                                   uint32_t serverTransactionId, std::size_t offset, std::size_t room,
                                   PieceBuffer &buffer) {
    constexpr std::size_t kHeader = alpaca::kImageBytesHeaderSize;
    if (offset >= kHeader) {
        const std::size_t at = offset - kHeader;
        return {image.wire() + at, std::min(room, image.wireSize() - at)};
    }
    const std::size_t first = std::min(kFirstPiece, image.wireSize());
    char *out = buffer.reserve(kHeader + first);
    alpaca::ImageBytesHeader h;
    h.client_transaction_id = clientTransactionId;
    h.server_transaction_id = serverTransactionId;
    // The image is always declared 32-bit; only the transmission type changes with the width
    // chosen at preparation.
    h.image_element_type = alpaca::ElementType::Int32;
    h.transmission_element_type = image.fitsUInt16() ? alpaca::ElementType::UInt16 : alpaca::ElementType::Int32;
    h.rank = 2;
    h.dimension1 = static_cast<int32_t>(image.numX());
    h.dimension2 = static_cast<int32_t>(image.numY());
    const auto header = alpaca::encode_header(h);
    std::memcpy(out, header.data(), header.size());
    std::memcpy(out + kHeader, image.wire(), first);
    // A caller that sends only part of this piece calls again with a later offset below the
    // header's end, and the piece is rebuilt.
    return {out + offset, std::min(room, kHeader + first - offset)};
}

JsonImageWriter::JsonImageWriter(std::shared_ptr<const PreparedImage> image, uint32_t clientTransactionId,
                                 uint32_t serverTransactionId)
    : image_(std::move(image)), client_(clientTransactionId), server_(serverTransactionId) {}

// The first call writes the opening. Each call while columns remain appends up to 256 whole
// columns, each a JSON array of numY values. The next call closes the object with the transaction
// numbers and error 0. After that it returns false with out empty. For example, 600 columns take
// three chunks, then the closing one.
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
        // An estimate of seven characters per value plus each column's brackets and commas; longer
        // numbers only make the string grow.
        out.reserve(out.size() + columns * numY * 7 + columns * 4);
        char number[16];
        auto column = [&](const auto *values) {
            for (std::size_t y = 0; y < numY; ++y) {
                if (y) out += ',';
                const auto r = std::to_chars(number, number + sizeof number, values[y]);
                out.append(number, r.ptr);
            }
        };
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t x = column_ + c;
            // Each column after the very first is preceded by a comma, including across chunks.
            if (x > 0) out += ',';
            out += '[';
            if (image_->fitsUInt16())
                column(reinterpret_cast<const uint16_t *>(image_->wire()) + x * numY);
            else
                column(reinterpret_cast<const int32_t *>(image_->wire()) + x * numY);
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
