// The served image against a plain reference: every pixel at its place in
// the wire's y-fastest order, 16-bit elements only when every pixel fits,
// pieces asked at any offset and of any size joining into the same body, and
// the JSON text holding the same Value[x][y].
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "alpaca_protocol/image_bytes.h"
#include "image_response.h"
#include "platform/com.h"
#include "platform/raii.h"

namespace {

using alpaca_server::HeldImage;
using alpaca_server::PreparedImage;

// A driver's image: num_x x num_y, x fastest, pixel (x, y) from `value`.
template <typename F>
std::shared_ptr<const PreparedImage> make_image(std::size_t numX, std::size_t numY, F value) {
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(numX), 0}, {static_cast<ULONG>(numY), 0}};
    platform::UniqueVariant v;
    v->vt = VT_ARRAY | VT_I4;
    v->parray = SafeArrayCreate(VT_I4, 2, bounds);
    void *data = nullptr;
    SafeArrayAccessData(v->parray, &data);
    auto *pixels = static_cast<int32_t *>(data);
    for (std::size_t y = 0; y < numY; ++y)
        for (std::size_t x = 0; x < numX; ++x) pixels[y * numX + x] = value(x, y);
    SafeArrayUnaccessData(v->parray);
    return alpaca_server::prepare_image(HeldImage(std::move(v), numX, numY));
}

std::string whole_body(const PreparedImage &image, std::size_t room) {
    std::string body;
    alpaca_server::PieceBuffer buffer;
    const std::size_t size = alpaca_server::image_bytes_size(image);
    while (body.size() < size) {
        const std::string_view piece = alpaca_server::image_bytes_piece(image, 11, 12, body.size(), room, buffer);
        EXPECT_GT(piece.size(), 0u);
        EXPECT_LE(piece.size(), room);
        body.append(piece);
    }
    EXPECT_EQ(body.size(), size);
    return body;
}

int32_t pattern(std::size_t x, std::size_t y) { return static_cast<int32_t>((x * 7919 + y * 104729) % 65536); }

// Shapes around the tiles (8), the row blocks and pieces (256), and odd ones.
TEST(ImageResponseTest, ImageBytesHoldEveryPixelInWireOrder) {
    const std::size_t shapes[][2] = {{1, 1}, {8, 8}, {9, 7}, {67, 13}, {257, 9}, {300, 200}, {520, 263}};
    for (const auto &shape : shapes) {
        const std::size_t nx = shape[0], ny = shape[1];
        SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny));
        const auto image = make_image(nx, ny, pattern);
        ASSERT_TRUE(image->fitsUInt16());
        for (std::size_t room : {std::size_t{1} << 30, std::size_t{777}, std::size_t{1}}) {
            if (room == 1 && nx * ny > 5000) continue;
            const std::string body = whole_body(*image, room);
            const auto decoded = alpaca::decode_image_bytes(std::as_bytes(std::span(body.data(), body.size())));
            EXPECT_EQ(decoded.header.transmission_element_type, alpaca::ElementType::UInt16);
            EXPECT_EQ(decoded.header.image_element_type, alpaca::ElementType::Int32);
            EXPECT_EQ(decoded.header.client_transaction_id, 11u);
            EXPECT_EQ(decoded.header.server_transaction_id, 12u);
            EXPECT_EQ(decoded.header.dimension1, static_cast<int32_t>(nx));
            EXPECT_EQ(decoded.header.dimension2, static_cast<int32_t>(ny));
            for (std::size_t x = 0; x < nx; ++x)
                for (std::size_t y = 0; y < ny; ++y)
                    ASSERT_EQ(decoded.value(x * ny + y), pattern(x, y)) << x << "," << y << " room " << room;
        }
    }
}

// One pixel outside 0 to 65535 (either side), in a whole tile or at an
// edge, and the image travels in 32 bits.
TEST(ImageResponseTest, PixelsBeyondSixteenBitsTravelAsInt32) {
    for (int32_t odd : {-1, 65536, INT32_MIN, INT32_MAX}) {
        const auto inTile = make_image(70, 30, [odd](std::size_t x, std::size_t y) {
            return x == 3 && y == 5 ? odd : pattern(x, y);
        });
        EXPECT_FALSE(inTile->fitsUInt16());
        EXPECT_EQ(inTile->at(3, 5), odd);
        EXPECT_EQ(inTile->at(69, 29), pattern(69, 29));
        const auto image = make_image(70, 30, [odd](std::size_t x, std::size_t y) {
            return x == 69 && y == 29 ? odd : pattern(x, y);
        });
        EXPECT_FALSE(image->fitsUInt16());
        const std::string body = whole_body(*image, 1000);
        const auto decoded = alpaca::decode_image_bytes(std::as_bytes(std::span(body.data(), body.size())));
        EXPECT_EQ(decoded.header.transmission_element_type, alpaca::ElementType::Int32);
        EXPECT_EQ(decoded.value(69 * 30 + 29), odd);
        EXPECT_EQ(decoded.value(5 * 30 + 3), pattern(5, 3));
    }
}

TEST(ImageResponseTest, JsonHoldsTheSameValueXY) {
    const auto image = make_image(300, 7, pattern);
    alpaca_server::JsonImageWriter writer(image, 3, 4);
    std::string text, piece;
    while (writer.next(piece)) text += piece;
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["Type"], 2);
    EXPECT_EQ(json["Rank"], 2);
    EXPECT_EQ(json["ClientTransactionID"], 3);
    EXPECT_EQ(json["ErrorNumber"], 0);
    ASSERT_EQ(json["Value"].size(), 300u);
    for (std::size_t x = 0; x < 300; ++x) {
        ASSERT_EQ(json["Value"][x].size(), 7u);
        for (std::size_t y = 0; y < 7; ++y) ASSERT_EQ(json["Value"][x][y], pattern(x, y));
    }
}

}  // namespace
