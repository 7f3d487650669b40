// The binary image form, media type application/imagebytes: a 44-byte
// little-endian header followed by the pixels (or, when the error number is
// not 0, by the error message in UTF-8). The pixels follow the JSON
// Value[x][y] nesting: the last index (y) changes fastest, so Dimension1 is
// NumX and each run of Dimension2 pixels is one x column of the image (see
// transpose.h for the drivers' x-fastest arrays).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace alpaca {

// The element types of the header's ImageElementType (the driver's pixels)
// and TransmissionElementType (what follows the header).
enum class ElementType : int32_t {
    Unknown = 0,
    Int16 = 1,
    Int32 = 2,
    Double = 3,
    Single = 4,
    UInt64 = 5,
    Byte = 6,
    Int64 = 7,
    UInt16 = 8,
    UInt32 = 9,
};

// Bytes per element; 0 for Unknown and for numbers that name no type.
std::size_t element_size(ElementType type);
// The name of a type for messages ("UInt16"); "unknown" for others.
std::string_view element_type_name(ElementType type);

inline constexpr std::size_t kImageBytesHeaderSize = 44;
inline constexpr int32_t kImageBytesMetadataVersion = 1;

struct ImageBytesHeader {
    int32_t metadata_version = kImageBytesMetadataVersion;
    int32_t error_number = 0;
    uint32_t client_transaction_id = 0;
    uint32_t server_transaction_id = 0;
    int32_t data_start = static_cast<int32_t>(kImageBytesHeaderSize);
    ElementType image_element_type = ElementType::Unknown;
    ElementType transmission_element_type = ElementType::Unknown;
    int32_t rank = 0;
    int32_t dimension1 = 0;
    int32_t dimension2 = 0;
    int32_t dimension3 = 0;

    bool operator==(const ImageBytesHeader &) const = default;
};

// The header's 44 bytes, every field little-endian in the order above.
std::array<std::byte, kImageBytesHeaderSize> encode_header(const ImageBytesHeader &header);

// The header read back as it stands, without any check; the body must hold
// at least kImageBytesHeaderSize bytes (else std::nullopt).
std::optional<ImageBytesHeader> read_header(std::span<const std::byte> body);

// A whole error response: the header (version 1, the error number and the
// transaction numbers, rank and dimensions 0) and the message after it.
std::string encode_error(int32_t error_number, std::string_view message, uint32_t client_transaction_id,
                         uint32_t server_transaction_id);

// The pixel count of an image of this rank and these dimensions, or
// std::nullopt when they do not describe one (rank not 2 or 3, a negative
// dimension, a rank-2 image with a third dimension, a count that overflows).
std::optional<uint64_t> pixel_count(int32_t rank, int32_t dimension1, int32_t dimension2, int32_t dimension3);

// Why a body could not be decoded; thrown by decode_image_bytes.
class ImageBytesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decoded body: views into the bytes it was decoded from.
struct DecodedImageBytes {
    ImageBytesHeader header;
    // The pixels, exactly pixel_count * element_size(transmission type)
    // bytes, little-endian; empty for an error response.
    std::span<const std::byte> pixels;
    // The error message when header.error_number is not 0.
    std::string_view error_message;

    uint64_t count() const { return pixels.size() / element_size(header.transmission_element_type); }
    // Pixel i (wire order) as a double, any transmission type.
    double value(uint64_t index) const;
};

// Checks and decodes a whole body. Never reads outside it; throws
// ImageBytesError for a body shorter than its header, an unknown metadata
// version, a data start outside the body or inside the header, an unknown
// or unsized element type, dimensions that describe no image, and pixel
// bytes that are not exactly what the header promises (short or long).
DecodedImageBytes decode_image_bytes(std::span<const std::byte> body);

}  // namespace alpaca
