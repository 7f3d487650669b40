/*
 * Encodes and decodes the application/imagebytes body: a header of eleven 32-bit little-endian
 * fields, followed by either the pixels or, when the error number is non-zero, an error text.
 * encode_header and read_header convert between ImageBytesHeader and those bytes, and encode_error
 * builds a whole error body. decode_image_bytes reads the header and checks its version, data
 * start, element types and dimensions against the body's length. DecodedImageBytes::value then
 * reads one element at a time, sized by the transmission element type.
 */
#include "alpaca_protocol/image_bytes.h"

#include <bit>
#include <cstring>
#include <limits>

namespace alpaca {

namespace {

// put32 and get32 fix the byte order explicitly, but load copies pixel bytes straight into native
// values. The build is therefore refused on any host whose byte order differs from the
// little-endian wire.
static_assert(std::endian::native == std::endian::little, "the wire form is read and written in place");

// Writes the lowest byte first, so 0x01020304 becomes 04 03 02 01.
void put32(std::byte *out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

uint32_t get32(const std::byte *in) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::to_integer<uint32_t>(in[i]) << (8 * i);
    return value;
}

// Uses memcpy rather than a pointer cast, because pixel data inside a body need not be aligned for
// T.
template <typename T>
double load(const std::byte *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<double>(value);
}

}  // namespace

// Bytes per element on the wire. Unknown gives 0, and so does any value outside the enum, which
// read_header can produce from a raw field; callers treat 0 as an unknown type.
std::size_t element_size(ElementType type) {
    switch (type) {
    case ElementType::Byte: return 1;
    case ElementType::Int16:
    case ElementType::UInt16: return 2;
    case ElementType::Int32:
    case ElementType::UInt32:
    case ElementType::Single: return 4;
    case ElementType::Double:
    case ElementType::Int64:
    case ElementType::UInt64: return 8;
    case ElementType::Unknown: break;
    }
    return 0;
}

std::string_view element_type_name(ElementType type) {
    switch (type) {
    case ElementType::Unknown: return "Unknown";
    case ElementType::Int16: return "Int16";
    case ElementType::Int32: return "Int32";
    case ElementType::Double: return "Double";
    case ElementType::Single: return "Single";
    case ElementType::UInt64: return "UInt64";
    case ElementType::Byte: return "Byte";
    case ElementType::Int64: return "Int64";
    case ElementType::UInt16: return "UInt16";
    case ElementType::UInt32: return "UInt32";
    }
    return "unknown";
}

// Fields go out in wire order, four bytes each. The static_assert ties the header size to exactly
// these eleven 32-bit fields, so a field added without resizing kImageBytesHeaderSize fails to
// compile. Signed fields are written as their two's-complement bit pattern.
std::array<std::byte, kImageBytesHeaderSize> encode_header(const ImageBytesHeader &h) {
    std::array<std::byte, kImageBytesHeaderSize> out{};
    const uint32_t fields[] = {
        static_cast<uint32_t>(h.metadata_version),
        static_cast<uint32_t>(h.error_number),
        h.client_transaction_id,
        h.server_transaction_id,
        static_cast<uint32_t>(h.data_start),
        static_cast<uint32_t>(h.image_element_type),
        static_cast<uint32_t>(h.transmission_element_type),
        static_cast<uint32_t>(h.rank),
        static_cast<uint32_t>(h.dimension1),
        static_cast<uint32_t>(h.dimension2),
        static_cast<uint32_t>(h.dimension3),
    };
    static_assert(sizeof fields == kImageBytesHeaderSize);
    for (std::size_t i = 0; i < std::size(fields); ++i) put32(out.data() + 4 * i, fields[i]);
    return out;
}

// Only the length is checked here; version, data start and types are left to decode_image_bytes.
// Field n sits at byte 4*n, so the transaction IDs at bytes 8 and 12 are fields 2 and 3, kept
// unsigned.
std::optional<ImageBytesHeader> read_header(std::span<const std::byte> body) {
    if (body.size() < kImageBytesHeaderSize) return std::nullopt;
    const std::byte *p = body.data();
    auto i32 = [&](int field) { return static_cast<int32_t>(get32(p + 4 * field)); };
    ImageBytesHeader h;
    h.metadata_version = i32(0);
    h.error_number = i32(1);
    h.client_transaction_id = get32(p + 8);
    h.server_transaction_id = get32(p + 12);
    h.data_start = i32(4);
    // Any int32 is accepted, including values that no ElementType names; element_size reports
    // those as 0.
    h.image_element_type = static_cast<ElementType>(i32(5));
    h.transmission_element_type = static_cast<ElementType>(i32(6));
    h.rank = i32(7);
    h.dimension1 = i32(8);
    h.dimension2 = i32(9);
    h.dimension3 = i32(10);
    return h;
}

// Fields not set here keep ImageBytesHeader's defaults. The message bytes are appended directly
// after the header.
std::string encode_error(int32_t error_number, std::string_view message, uint32_t client_transaction_id,
                         uint32_t server_transaction_id) {
    ImageBytesHeader h;
    h.error_number = error_number;
    h.client_transaction_id = client_transaction_id;
    h.server_transaction_id = server_transaction_id;
    const auto header = encode_header(h);
    std::string out(reinterpret_cast<const char *>(header.data()), header.size());
    out.append(message);
    return out;
}

// The number of elements an image of this rank holds. Returns nullopt for a negative dimension, a
// rank other than 2 or 3, or a rank-2 image with a non-zero third dimension. Example: rank 2 with
// 4096 x 4096 x 0 gives 16777216, and rank 3 with d3 = 0 gives 0.
std::optional<uint64_t> pixel_count(int32_t rank, int32_t d1, int32_t d2, int32_t d3) {
    if (d1 < 0 || d2 < 0 || d3 < 0) return std::nullopt;
    // Each dimension is below 2^31, so two of them multiply without overflow.
    const uint64_t plane = static_cast<uint64_t>(d1) * static_cast<uint64_t>(d2);
    if (rank == 2) {
        if (d3 != 0) return std::nullopt;
        return plane;
    }
    if (rank == 3) {
        // The division guard catches a product above 2^64 - 1; d3 = 0 skips the guard so that
        // nothing is divided by zero.
        if (d3 != 0 && plane > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(d3)) return std::nullopt;
        return plane * static_cast<uint64_t>(d3);
    }
    return std::nullopt;
}

// The index counts elements of the transmission type, not bytes: for UInt16, index 3 reads bytes 6
// and 7 of pixels. Each value is widened to double, so Int64 and UInt64 values above 2^53 lose
// precision.
double DecodedImageBytes::value(uint64_t index) const {
    const std::size_t size = element_size(header.transmission_element_type);
    if (size == 0 || index >= pixels.size() / size) throw std::out_of_range("pixel index outside the image");
    const std::byte *at = pixels.data() + index * size;
    switch (header.transmission_element_type) {
    case ElementType::Byte: return load<uint8_t>(at);
    case ElementType::Int16: return load<int16_t>(at);
    case ElementType::UInt16: return load<uint16_t>(at);
    case ElementType::Int32: return load<int32_t>(at);
    case ElementType::UInt32: return load<uint32_t>(at);
    case ElementType::Single: return load<float>(at);
    case ElementType::Double: return load<double>(at);
    case ElementType::Int64: return load<int64_t>(at);
    case ElementType::UInt64: return load<uint64_t>(at);
    case ElementType::Unknown: break;
    }
    throw std::out_of_range("pixels of no known type");
}

// The checks run in a fixed order: length, version and data start first. Element types, dimensions
// and data size are checked only for a successful response. Each failure throws ImageBytesError
// naming the offending value.
DecodedImageBytes decode_image_bytes(std::span<const std::byte> body) {
    const std::optional<ImageBytesHeader> header = read_header(body);
    if (!header)
        throw ImageBytesError("image body of " + std::to_string(body.size()) + " bytes is shorter than its " +
                              std::to_string(kImageBytesHeaderSize) + "-byte header");
    const ImageBytesHeader &h = *header;
    if (h.metadata_version != kImageBytesMetadataVersion)
        throw ImageBytesError("image metadata version " + std::to_string(h.metadata_version) + " is not known");
    // A data start equal to the body's size is allowed and leaves an empty data span. That is
    // either an error with an empty message or an image of zero pixels.
    if (h.data_start < static_cast<int32_t>(kImageBytesHeaderSize) || static_cast<uint64_t>(h.data_start) > body.size())
        throw ImageBytesError("image data start " + std::to_string(h.data_start) + " lies outside the body of " +
                              std::to_string(body.size()) + " bytes");
    const std::span<const std::byte> data = body.subspan(static_cast<std::size_t>(h.data_start));

    DecodedImageBytes decoded;
    decoded.header = h;
    // An error body carries no image, so its types and dimensions go unchecked; the message is
    // every byte from data_start to the end.
    if (h.error_number != 0) {
        decoded.error_message = std::string_view(reinterpret_cast<const char *>(data.data()), data.size());
        return decoded;
    }
    const std::size_t size = element_size(h.transmission_element_type);
    if (size == 0)
        throw ImageBytesError("transmission element type " +
                              std::to_string(static_cast<int32_t>(h.transmission_element_type)) + " is not known");
    // The image element type only has to be a known one; the bytes themselves are laid out by the
    // transmission type.
    if (element_size(h.image_element_type) == 0)
        throw ImageBytesError("image element type " + std::to_string(static_cast<int32_t>(h.image_element_type)) +
                              " is not known");
    const std::optional<uint64_t> count = pixel_count(h.rank, h.dimension1, h.dimension2, h.dimension3);
    if (!count)
        throw ImageBytesError("rank " + std::to_string(h.rank) + " with dimensions " + std::to_string(h.dimension1) +
                              " x " + std::to_string(h.dimension2) + " x " + std::to_string(h.dimension3) +
                              " describes no image");
    // Compared by division, so that a huge count cannot overflow.
    if (data.size() % size != 0 || data.size() / size != *count)
        throw ImageBytesError("image of " + std::to_string(*count) + " " +
                              std::string(element_type_name(h.transmission_element_type)) + " pixels needs " +
                              std::to_string(*count) + " x " + std::to_string(size) + " bytes, the body holds " +
                              std::to_string(data.size()));
    // Reached only when the data holds exactly count elements of the transmission type, with no
    // bytes left over.
    decoded.pixels = data;
    return decoded;
}

}  // namespace alpaca
