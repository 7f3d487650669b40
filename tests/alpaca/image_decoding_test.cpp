// The driver's decoding of both image forms into x-fastest 32-bit pixels:
// every element type of the binary form, rank 2 and 3, and the answers that
// do not add up.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca_protocol/image_bytes.h"
#include "image_decoding.h"

namespace {

using alpaca::ElementType;
using alpaca_driver::decodeImageBytes;
using alpaca_driver::decodeJsonImage;
using alpaca_driver::ImageError;
using alpaca_driver::inspectImageBytes;
using alpaca_driver::transposeToPixels;

// A binary answer: header, then the values in wire order (y fastest).
template <typename T>
std::string imageBytes(ElementType type, int rank, int d1, int d2, int d3, const std::vector<T> &wire) {
    // Only the transmission type varies between tests; the image element type stays Int32, so the
    // decoder must convert every wire type into 32-bit pixels.
    alpaca::ImageBytesHeader h;
    h.image_element_type = ElementType::Int32;
    h.transmission_element_type = type;
    h.rank = rank;
    h.dimension1 = d1;
    h.dimension2 = d2;
    h.dimension3 = d3;
    const auto header = alpaca::encode_header(h);
    std::string body(reinterpret_cast<const char *>(header.data()), header.size());
    // The values follow the header directly, wire.size() * sizeof(T) bytes in this machine's byte
    // order.
    body.append(reinterpret_cast<const char *>(wire.data()), wire.size() * sizeof(T));
    return body;
}

// inspectImageBytes reads the layout (shape and where the data starts), the output is sized by its
// pixelCount, then decodeImageBytes fills it; the refusal tests expect ImageError from one of
// these calls.
std::vector<int32_t> decodeBytes(const std::string &body) {
    const auto layout = inspectImageBytes(reinterpret_cast<const uint8_t *>(body.data()), body.size());
    std::vector<int32_t> pixels(layout.shape.pixelCount());
    decodeImageBytes(layout, pixels.data());
    return pixels;
}

// A 3 x 2 image whose pixel (x, y) is base + 10 * x + y, in wire order:
// column x = 0 (y = 0, 1), then x = 1, then x = 2.
template <typename T>
std::vector<T> wireOf(T base) {
    // For base 200 the wire runs 200, 201, 210, 211, 220, 221.
    std::vector<T> wire;
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) wire.push_back(static_cast<T>(base + 10 * x + y));
    return wire;
}
// The same image x fastest, as the driver hands it out.
std::vector<int32_t> pixelsOf(int32_t base) {
    // For base 200 the pixels run 200, 210, 220, 201, 211, 221: row y = 0, then y = 1.
    std::vector<int32_t> pixels;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) pixels.push_back(base + 10 * x + y);
    return pixels;
}

// Each base sits near its type's limit: uint8 200 + 21 = 221 and uint16 65000 + 21 = 65021 still
// fit; uint32 2000000021 is below 2^31 - 1; float 1000 and double -1e6 convert exactly.
TEST(ImageBytesDecoding, EveryTransmissionTypeLandsXFastest) {
    EXPECT_EQ(decodeBytes(imageBytes<uint8_t>(ElementType::Byte, 2, 3, 2, 0, wireOf<uint8_t>(200))), pixelsOf(200));
    EXPECT_EQ(decodeBytes(imageBytes<int16_t>(ElementType::Int16, 2, 3, 2, 0, wireOf<int16_t>(-300))), pixelsOf(-300));
    EXPECT_EQ(decodeBytes(imageBytes<uint16_t>(ElementType::UInt16, 2, 3, 2, 0, wireOf<uint16_t>(65000))),
              pixelsOf(65000));
    EXPECT_EQ(decodeBytes(imageBytes<int32_t>(ElementType::Int32, 2, 3, 2, 0, wireOf<int32_t>(-2000000000))),
              pixelsOf(-2000000000));
    EXPECT_EQ(decodeBytes(imageBytes<uint32_t>(ElementType::UInt32, 2, 3, 2, 0, wireOf<uint32_t>(2000000000u))),
              pixelsOf(2000000000));
    EXPECT_EQ(decodeBytes(imageBytes<int64_t>(ElementType::Int64, 2, 3, 2, 0, wireOf<int64_t>(-7))), pixelsOf(-7));
    EXPECT_EQ(decodeBytes(imageBytes<uint64_t>(ElementType::UInt64, 2, 3, 2, 0, wireOf<uint64_t>(7))), pixelsOf(7));
    EXPECT_EQ(decodeBytes(imageBytes<float>(ElementType::Single, 2, 3, 2, 0, wireOf<float>(1000.0f))), pixelsOf(1000));
    EXPECT_EQ(decodeBytes(imageBytes<double>(ElementType::Double, 2, 3, 2, 0, wireOf<double>(-1.0e6))),
              pixelsOf(-1000000));
}

// Each body holds one 1 x 1 pixel no int32 can hold: 3e9 is above 2147483647, -3e9 below
// -2147483648, and NaN and infinity have no integer value.
TEST(ImageBytesDecoding, ValuesNoPixelCanHoldAreRefused) {
    struct Case {
        const char *what;
        std::string body;
    };
    const Case cases[] = {
        {"UInt32 above 2^31-1", imageBytes<uint32_t>(ElementType::UInt32, 2, 1, 1, 0, {3000000000u})},
        {"Int64 below -2^31", imageBytes<int64_t>(ElementType::Int64, 2, 1, 1, 0, {-3000000000LL})},
        {"UInt64 huge", imageBytes<uint64_t>(ElementType::UInt64, 2, 1, 1, 0, {~0ULL})},
        {"Double NaN", imageBytes<double>(ElementType::Double, 2, 1, 1, 0, {std::numeric_limits<double>::quiet_NaN()})},
        {"Single infinite", imageBytes<float>(ElementType::Single, 2, 1, 1, 0, {std::numeric_limits<float>::infinity()})},
        {"Double beyond 2^31", imageBytes<double>(ElementType::Double, 2, 1, 1, 0, {3e9})},
    };
    for (const Case &c : cases) EXPECT_THROW(decodeBytes(c.body), ImageError) << c.what;
}

// Rank 3 with dimension3 3: wire order x, y, p, p fastest, so x = 0 gives 1, 2, 3 and x = 1 gives
// 4, 5, 6; decoded, plane 0 is 1, 4.
TEST(ImageBytesDecoding, RankThreeKeepsPlanesApart) {
    // 2 x 1 pixels of 3 planes: wire Value[x][y][p], p fastest.
    const std::vector<int16_t> wire = {1, 2, 3, 4, 5, 6};
    const auto layout = [&] {
        const std::string body = imageBytes<int16_t>(ElementType::Int16, 3, 2, 1, 3, wire);
        auto l = inspectImageBytes(reinterpret_cast<const uint8_t *>(body.data()), body.size());
        std::vector<int32_t> pixels(l.shape.pixelCount());
        decodeImageBytes(l, pixels.data());
        return std::make_pair(l.shape, pixels);
    }();
    EXPECT_EQ(layout.first.rank, 3);
    EXPECT_EQ(layout.first.planes, 3);
    // Plane 0: x = 0, 1; plane 1; plane 2.
    EXPECT_EQ(layout.second, (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
}

TEST(ImageBytesDecoding, AnswersThatDoNotAddUpAreRefused) {
    // good is a 3 x 2 UInt16 image, 12 data bytes after the header.
    const std::string good = imageBytes<uint16_t>(ElementType::UInt16, 2, 3, 2, 0, wireOf<uint16_t>(1));
    // patched overwrites four bytes at a header offset with an int32; the case names say which
    // field each offset holds.
    auto patched = [&](size_t at, int32_t value) {
        std::string body = good;
        std::memcpy(body.data() + at, &value, sizeof value);
        return body;
    };
    struct Case {
        const char *what;
        std::string body;
    };
    // One pixel short drops 2 bytes, one UInt16; a width of 2147483647 with 2 rows asks for far
    // more bytes than the body has.
    const Case cases[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 43)},
        {"one pixel short", good.substr(0, good.size() - 2)},
        {"a byte too many", good + "x"},
        {"metadata version 2", patched(0, 2)},
        {"data start inside the header", patched(16, 40)},
        {"data start beyond the body", patched(16, 1 << 30)},
        {"unknown transmission type", patched(24, 42)},
        {"rank 4", patched(28, 4)},
        {"negative width", patched(32, -3)},
        {"no pixels", imageBytes<uint16_t>(ElementType::UInt16, 2, 0, 2, 0, {})},
        {"huge dimensions", patched(32, 0x7fffffff)},
    };
    for (const Case &c : cases) EXPECT_THROW(decodeBytes(c.body), ImageError) << c.what;
}

// An error answer is inspected but not decoded; its number and message come back in layout.error.
TEST(ImageBytesDecoding, AnErrorAnswerCarriesTheServersMessage) {
    const std::string body = alpaca::encode_error(0x407, "Camera is not connected", 1, 2);
    const auto layout = inspectImageBytes(reinterpret_cast<const uint8_t *>(body.data()), body.size());
    EXPECT_EQ(layout.error.number, 0x407);
    EXPECT_EQ(layout.error.message, "Camera is not connected");
}

// Values x * 300 + y reach 130 * 300 + 69 = 39069, within uint16, so each pixel's value names its
// place.
TEST(ImageBytesDecoding, LargeImagesTransposeAcrossBlocks) {
    // Sides that are not multiples of the block size.
    const int nx = 131, ny = 70;
    std::vector<uint16_t> wire;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) wire.push_back(static_cast<uint16_t>(x * 300 + y));
    const std::vector<int32_t> pixels = decodeBytes(imageBytes(ElementType::UInt16, 2, nx, ny, 0, wire));
    // ASSERT stops at the first wrong pixel rather than reporting thousands.
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) ASSERT_EQ(pixels[static_cast<size_t>(y) * nx + x], x * 300 + y) << x << "," << y;
}

// decodeJsonImage fills values in its own order and returns the shape and any error;
// transposeToPixels then lays them out x fastest.
std::vector<int32_t> decodeJson(const std::string &text, alpaca_driver::JsonImage &image) {
    std::vector<int32_t> values;
    image = decodeJsonImage(text.data(), text.size(), values);
    std::vector<int32_t> pixels(values.size());
    transposeToPixels(values.data(), image.shape, pixels.data());
    return pixels;
}

// Value[x][y] with three columns of two: numX 3, numY 2, and x fastest gives 1, 21, 41, then 11,
// 31, 51.
TEST(JsonImageDecoding, BothRanksLandXFastest) {
    alpaca_driver::JsonImage image;
    EXPECT_EQ(decodeJson(R"({"Type":2,"Rank":2,"Value":[[1,11],[21,31],[41,51]],"ErrorNumber":0,"ErrorMessage":""})",
                         image),
              (std::vector<int32_t>{1, 21, 41, 11, 31, 51}));
    EXPECT_EQ(image.shape.numX, 3);
    EXPECT_EQ(image.shape.numY, 2);
    // Members in any order; a rank 3 image, planes one after the other.
    EXPECT_EQ(decodeJson(R"({"ErrorNumber":0,"Value":[[[1,2,3]],[[4,5,6]]],"Rank":3,"ErrorMessage":""})", image),
              (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
    // Value[x][y][p] with two columns, one row, three planes; plane 0 is 1, 4.
    EXPECT_EQ(image.shape.rank, 3);
    EXPECT_EQ(image.shape.planes, 3);
}

// ErrorNumber 1035 is 0x40B; the number is kept as the server sent it.
TEST(JsonImageDecoding, AnErrorAnswerIsReturned) {
    alpaca_driver::JsonImage image;
    decodeJson(R"({"Value":[],"ErrorNumber":1035,"ErrorMessage":"No image has been taken"})", image);
    EXPECT_EQ(image.error.number, 0x40B);
    EXPECT_EQ(image.error.message, "No image has been taken");
}

// Each text fails one check; 4294967296 is 2^32, and a Rank of 1e43 fits no integer type, so it
// must be refused rather than wrapped.
TEST(JsonImageDecoding, AnswersThatAreNoImageAreRefused) {
    const char *cases[] = {
        "",
        "not json",
        R"([1,2])",
        R"({"Value":[[1,2],[3,4]]})",                                      // no ErrorNumber
        R"({"Value":[[1,2],[3,4]],"ErrorNumber":0)",                       // cut short
        R"({"Value":[[1,2],[3]],"ErrorNumber":0})",                        // ragged
        R"({"Value":[[[1,2]],[[3]]],"ErrorNumber":0})",                    // ragged planes
        R"({"Value":[[1,[2]],[3,4]],"ErrorNumber":0})",                    // mixed depth
        R"({"Value":[1,2,3],"ErrorNumber":0})",                            // flat
        R"({"Value":[[[[1]]]],"ErrorNumber":0})",                          // rank 4
        R"({"Value":[],"ErrorNumber":0})",                                 // empty
        R"({"Value":[[1,"2"]],"ErrorNumber":0})",                          // text
        R"({"Value":[[1,4294967296]],"ErrorNumber":0})",                   // beyond 32 bits
        R"({"Value":[[1,2]],"Rank":3,"ErrorNumber":0})",                   // rank says otherwise
        R"({"Value":[[1,2]],"Rank":1e43,"ErrorNumber":0})",                // a rank beyond every integer
        R"({"ErrorNumber":0})",                                            // no Value
    };
    // A fresh JsonImage per case, so nothing of an earlier case remains.
    for (const char *text : cases) {
        alpaca_driver::JsonImage image;
        EXPECT_THROW(decodeJson(text, image), ImageError) << text;
    }
}

}  // namespace
