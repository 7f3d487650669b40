/*
 * Tests the Alpaca binary image format and how failure codes become error numbers. The helpers
 * build a header with encode_header and append a chosen number of pixel bytes, so each test sets
 * exactly how the header and the body's length agree. The tests check each header field's offset,
 * decoding of each transmission type, a three-dimensional image, error bodies, refusal of
 * inconsistent or truncated bodies, and the mapping of failure codes.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca_protocol/error_numbers.h"
#include "alpaca_protocol/image_bytes.h"

namespace {

using alpaca::ElementType;
using alpaca::ImageBytesHeader;

std::vector<std::byte> bytes_of(const ImageBytesHeader &h, std::size_t pixel_bytes) {
    const auto header = alpaca::encode_header(h);
    std::vector<std::byte> body(header.begin(), header.end());
    // The pixel bytes count up from 0 and wrap at 256, a known pattern.
    for (std::size_t i = 0; i < pixel_bytes; ++i) body.push_back(static_cast<std::byte>(i & 0xFF));
    return body;
}

ImageBytesHeader uint16_image(int32_t num_x, int32_t num_y) {
    ImageBytesHeader h;
    h.client_transaction_id = 7;
    h.server_transaction_id = 9;
    // Image and transmission types differ, so the header test can tell the two fields apart.
    h.image_element_type = ElementType::Int32;
    h.transmission_element_type = ElementType::UInt16;
    h.rank = 2;
    h.dimension1 = num_x;
    h.dimension2 = num_y;
    return h;
}

uint32_t field(const std::vector<std::byte> &body, int index) {
    uint32_t v;
    // Reads the 4-byte word at byte offset 4 * index in host order, which is the wire's
    // little-endian order on little-endian machines.
    std::memcpy(&v, body.data() + 4 * index, 4);
    return v;
}

// The header's layout is the wire's: every field at its offset, little-endian.
TEST(ImageBytesHeaderTest, FieldsLieAtTheirOffsets) {
    ImageBytesHeader h = uint16_image(3, 2);
    h.client_transaction_id = 0xFFFFFFF0u;  // transaction numbers are unsigned
    const auto body = bytes_of(h, 0);
    // Eleven 32-bit fields and no pixels make 44 bytes.
    ASSERT_EQ(body.size(), 44u);
    // Data start (index 4) is 44, the header's own size; indexes 5 and 6 hold the two element
    // types as the encoder writes them, then come rank and three dimensions, the third 0 for rank
    // 2.
    const uint32_t expected[] = {1, 0, 0xFFFFFFF0u, 9, 44, 2, 8, 2, 3, 2, 0};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(field(body, i), expected[i]) << "field " << i;
    EXPECT_EQ(alpaca::read_header(body), h);
}

TEST(ImageBytesDecodeTest, ReadsPixelsOfEveryType) {
    struct Case {
        ElementType type;
        std::vector<uint8_t> bytes;
        double first;
    };
    // Each body is a 2 x 1 image whose second pixel is 1; the first shows sign and width, e.g. FF
    // FF reads 65535 as UInt16 but -1 as Int16, and FE FF FF FF reads -2 as Int32 but 4294967294
    // as UInt32.
    const Case cases[] = {
        {ElementType::UInt16, {0xFF, 0xFF, 1, 0}, 65535},
        {ElementType::Int16, {0xFF, 0xFF, 1, 0}, -1},
        {ElementType::Byte, {200, 1}, 200},
        {ElementType::Int32, {0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, -2},
        {ElementType::UInt32, {0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, 4294967294.0},
    };
    for (const Case &c : cases) {
        ImageBytesHeader h = uint16_image(2, 1);
        h.transmission_element_type = c.type;
        auto body = bytes_of(h, 0);
        for (uint8_t b : c.bytes) body.push_back(std::byte{b});
        const alpaca::DecodedImageBytes image = alpaca::decode_image_bytes(body);
        SCOPED_TRACE(std::string(alpaca::element_type_name(c.type)));
        EXPECT_EQ(image.count(), 2u);
        EXPECT_EQ(image.value(0), c.first);
        EXPECT_EQ(image.value(1), 1);
        // Index 2 is past the two pixels, so value must throw rather than read on.
        EXPECT_THROW(image.value(2), std::out_of_range);
    }
}

TEST(ImageBytesDecodeTest, ColourImageHasThreeDimensions) {
    ImageBytesHeader h = uint16_image(2, 2);
    h.rank = 3;
    h.dimension3 = 3;
    // 2 x 2 x 3 elements at two bytes each need 24 pixel bytes and decode as 12 values.
    EXPECT_EQ(alpaca::decode_image_bytes(bytes_of(h, 2 * 2 * 3 * 2)).count(), 12u);
}

TEST(ImageBytesDecodeTest, ErrorResponseCarriesItsMessage) {
    const std::string body = alpaca::encode_error(alpaca::error::invalid_operation, "no image taken", 5, 6);
    const auto image = alpaca::decode_image_bytes(std::as_bytes(std::span(body.data(), body.size())));
    EXPECT_EQ(image.header.error_number, 0x40B);
    EXPECT_EQ(image.header.client_transaction_id, 5u);
    EXPECT_EQ(image.header.server_transaction_id, 6u);
    EXPECT_EQ(image.error_message, "no image taken");
    EXPECT_TRUE(image.pixels.empty());
}

// Every way a body can disagree with itself is refused, without reading
// past its end (the sanitizer runs would catch that).
TEST(ImageBytesDecodeTest, RefusesInconsistentBodies) {
    struct Case {
        const char *what;
        void (*change)(ImageBytesHeader &);
        long pixel_bytes;  // relative to what a 4 x 3 UInt16 image needs
    };
    // A 4 x 3 UInt16 image needs 24 pixel bytes, so -1 and +1 leave the body a byte short or long,
    // and -24 leaves none; a data start of 40 lies inside the 44-byte header.
    const Case cases[] = {
        {"short by a byte", [](ImageBytesHeader &) {}, -1},
        {"long by a byte", [](ImageBytesHeader &) {}, +1},
        {"no pixels", [](ImageBytesHeader &) {}, -24},
        {"metadata version 2", [](ImageBytesHeader &h) { h.metadata_version = 2; }, 0},
        {"data start inside the header", [](ImageBytesHeader &h) { h.data_start = 40; }, 0},
        {"data start past the end", [](ImageBytesHeader &h) { h.data_start = 1000; }, 0},
        {"negative data start", [](ImageBytesHeader &h) { h.data_start = -4; }, 0},
        {"unknown transmission type", [](ImageBytesHeader &h) { h.transmission_element_type = ElementType{42}; }, 0},
        {"transmission type Unknown", [](ImageBytesHeader &h) { h.transmission_element_type = ElementType::Unknown; }, 0},
        {"unknown image type", [](ImageBytesHeader &h) { h.image_element_type = ElementType{-1}; }, 0},
        {"rank 1", [](ImageBytesHeader &h) { h.rank = 1; }, 0},
        {"rank 2 with a third dimension", [](ImageBytesHeader &h) { h.dimension3 = 1; }, 0},
        {"negative dimension", [](ImageBytesHeader &h) { h.dimension1 = -4; h.dimension2 = -3; }, 0},
        {"dimensions whose product wraps", [](ImageBytesHeader &h) {
             // Three dimensions of 2^31 - 1 have a product near 2^93, past any 64-bit count.
             h.rank = 3; h.dimension1 = h.dimension2 = h.dimension3 = 0x7FFFFFFF; }, 0},
    };
    for (const Case &c : cases) {
        ImageBytesHeader h = uint16_image(4, 3);
        c.change(h);
        const auto body = bytes_of(h, static_cast<std::size_t>(24 + c.pixel_bytes));
        EXPECT_THROW(alpaca::decode_image_bytes(body), alpaca::ImageBytesError) << c.what;
    }
    const auto whole = bytes_of(uint16_image(4, 3), 24);
    // Every prefix shorter than the 44-byte header is refused, the empty body included.
    for (std::size_t size = 0; size < 44; ++size)
        EXPECT_THROW(alpaca::decode_image_bytes(std::span(whole).first(size)), alpaca::ImageBytesError) << size;
    // The unchanged body decodes, so each refusal above comes from its change.
    EXPECT_EQ(alpaca::decode_image_bytes(whole).count(), 12u);
}

// The driver's failure codes of the COM world become the protocol's numbers.
TEST(ErrorNumberTest, AutomationCodesMapByTheirLowBits) {
    struct Case {
        uint32_t hresult;
        int32_t number;
    };
    // Codes 0x80040400 and up keep their low bits as the number, so 0x80040505 gives 0x505; the
    // rest, 0x80040154 included since 0x154 lies below 0x400, become driver_first.
    const Case cases[] = {
        {0x80040400u, alpaca::error::not_implemented}, {0x80040401u, alpaca::error::invalid_value},
        {0x80040407u, alpaca::error::not_connected},   {0x8004040Bu, alpaca::error::invalid_operation},
        {0x80040505u, 0x505},                          {0x80004005u, alpaca::error::driver_first},
        {0x80040154u, alpaca::error::driver_first},    {0x80020003u, alpaca::error::driver_first},
    };
    for (const Case &c : cases) EXPECT_EQ(alpaca::error_number_from_hresult(c.hresult), c.number) << std::hex << c.hresult;
}

}  // namespace
