// Images as INDI drivers send them, made with cfitsio in memory: pixel
// types and scaling, row order, tile compression, and data that is not a
// usable image.
#include <fitsio.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fits_image.h"

namespace {

using indi_bridge::FitsImage;
using indi_bridge::ImageError;

struct FitsSpec {
    int imageType = USHORT_IMG;   // cfitsio's: BYTE_IMG, USHORT_IMG, LONG_IMG, ULONG_IMG, FLOAT_IMG
    long width = 3, height = 2, planes = 0;
    std::vector<long long> values;   // x fastest, first FITS row first
    std::optional<std::string> rowOrder;
    bool compressed = false;
};

std::vector<unsigned char> Bytes(void *memory, size_t size) {
    std::vector<unsigned char> bytes(static_cast<unsigned char *>(memory), static_cast<unsigned char *>(memory) + size);
    free(memory);
    return bytes;
}

std::vector<unsigned char> MakeFits(const FitsSpec &spec) {
    void *memory = nullptr;
    size_t size = 0;
    fitsfile *file = nullptr;
    int status = 0;
    fits_create_memfile(&file, &memory, &size, 2880, realloc, &status);
    long axes[3] = {spec.width, spec.height, spec.planes};
    fits_create_img(file, spec.imageType, spec.planes ? 3 : 2, axes, &status);
    if (spec.rowOrder) {
        std::string order = *spec.rowOrder;
        fits_update_key(file, TSTRING, "ROWORDER", order.data(), "Row Order", &status);
    }
    std::vector<long long> values = spec.values;
    fits_write_img(file, TLONGLONG, 1, static_cast<LONGLONG>(values.size()), values.data(), &status);
    if (spec.compressed) {
        // A tile-compressed copy: an empty primary array, the image in an extension.
        void *packed = nullptr;
        size_t packedSize = 0;
        fitsfile *target = nullptr;
        fits_create_memfile(&target, &packed, &packedSize, 2880, realloc, &status);
        fits_set_compression_type(target, RICE_1, &status);
        fits_img_compress(file, target, &status);
        fits_close_file(target, &status);
        int ignored = 0;
        fits_close_file(file, &ignored);
        free(memory);
        EXPECT_EQ(status, 0) << "the test image could not be made";
        return Bytes(packed, packedSize);
    }
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0) << "the test image could not be made";
    return Bytes(memory, size);
}

std::vector<int32_t> ReadAll(const std::vector<unsigned char> &bytes, int32_t &width, int32_t &height) {
    FitsImage image(bytes.data(), bytes.size());
    width = image.width();
    height = image.height();
    std::vector<int32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), -7);
    image.read(pixels.data());
    return pixels;
}

TEST(FitsImage, PixelTypesComeBackAsTheirValues) {
    struct Case {
        const char *name;
        int imageType;
        std::vector<long long> values;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        // 16 bits unsigned, stored with BZERO 32768, as INDI cameras send them.
        {"unsigned 16", USHORT_IMG, {0, 1, 32767, 32768, 65534, 65535}, {0, 1, 32767, 32768, 65534, 65535}},
        {"8 bits", BYTE_IMG, {0, 1, 127, 128, 254, 255}, {0, 1, 127, 128, 254, 255}},
        {"signed 32", LONG_IMG, {-5, 0, 7, 100000, -2147483648LL, 2147483647},
         {-5, 0, 7, 100000, INT32_MIN, INT32_MAX}},
        // Beyond 32 bits signed: clamped rather than wrapped.
        {"unsigned 32", ULONG_IMG, {0, 1, 4000000000LL, 2147483647, 2147483648LL, 5},
         {0, 1, INT32_MAX, INT32_MAX, INT32_MAX, 5}},
        {"float", FLOAT_IMG, {0, 12, 300, 4095, 65535, 1}, {0, 12, 300, 4095, 65535, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FitsSpec spec;
        spec.imageType = c.imageType;
        spec.values = c.values;
        int32_t width = 0, height = 0;
        EXPECT_EQ(ReadAll(MakeFits(spec), width, height), c.expected);
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
    }
}

// Row 0 of what the client gets is the top of the chip.
TEST(FitsImage, RowOrderDecidesWhichRowIsTheTop) {
    struct Case {
        std::optional<std::string> rowOrder;
        bool flipped;
    };
    const Case cases[] = {
        {"TOP-DOWN", false},
        {std::nullopt, false},   // INDI's own order, first row the top
        {"BOTTOM-UP", true},
        {"bottom-up ", true},
    };
    const std::vector<long long> rows = {1, 2, 3, 10, 20, 30, 100, 200, 300};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rowOrder.value_or("(none)"));
        FitsSpec spec;
        spec.width = 3;
        spec.height = 3;
        spec.values = rows;
        spec.rowOrder = c.rowOrder;
        int32_t width = 0, height = 0;
        const std::vector<int32_t> pixels = ReadAll(MakeFits(spec), width, height);
        const std::vector<int32_t> expected =
            c.flipped ? std::vector<int32_t>{100, 200, 300, 10, 20, 30, 1, 2, 3}
                      : std::vector<int32_t>{1, 2, 3, 10, 20, 30, 100, 200, 300};
        EXPECT_EQ(pixels, expected);
    }
}

TEST(FitsImage, TileCompressedImageIsFoundInItsExtension) {
    FitsSpec spec;
    spec.width = 4;
    spec.height = 2;
    spec.values = {5, 6, 7, 8, 60000, 0, 1, 2};
    spec.compressed = true;
    spec.rowOrder = "BOTTOM-UP";
    int32_t width = 0, height = 0;
    EXPECT_EQ(ReadAll(MakeFits(spec), width, height), (std::vector<int32_t>{60000, 0, 1, 2, 5, 6, 7, 8}));
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
}

TEST(FitsImage, SinglePlaneCubeIsAnImage) {
    FitsSpec spec;
    spec.planes = 1;
    spec.values = {1, 2, 3, 4, 5, 6};
    int32_t width = 0, height = 0;
    EXPECT_EQ(ReadAll(MakeFits(spec), width, height), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// Some servers send the image without the zeros that fill up its last
// 2880-byte record: it reads whole, and nothing past the data is read (the
// sanitizer build checks that), while an image that stops inside its pixels
// is still cut short.
TEST(FitsImage, DataEndingInsideARecordIsReadWithoutReadingPastIt) {
    FitsSpec spec;
    spec.values = {1, 2, 3, 4, 5, 6};
    std::vector<unsigned char> bytes = MakeFits(spec);
    ASSERT_EQ(bytes.size(), 2u * 2880);
    bytes.resize(2880 + 6 * 2);   // the header and 3 x 2 16-bit pixels
    bytes.shrink_to_fit();
    int32_t width = 0, height = 0;
    EXPECT_EQ(ReadAll(bytes, width, height), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

    bytes.resize(2880 + 5 * 2);
    bytes.shrink_to_fit();
    try {
        FitsImage image(bytes.data(), bytes.size());
        ADD_FAILURE() << "an image one pixel short was taken";
    } catch (const ImageError &e) {
        EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
    }
}

TEST(FitsImage, UnusableDataIsExplained) {
    auto messageOf = [](const std::vector<unsigned char> &bytes, bool readPixels) -> std::string {
        try {
            FitsImage image(bytes.data(), bytes.size());
            std::vector<int32_t> pixels(static_cast<size_t>(image.width()) * static_cast<size_t>(image.height()));
            if (readPixels) image.read(pixels.data());
        } catch (const ImageError &e) {
            return e.what();
        }
        return "";
    };
    const std::string notFits = "SIMPLE? no, just some bytes that a driver sent as its image";
    EXPECT_NE(messageOf({notFits.begin(), notFits.end()}, false).find("not a FITS file"), std::string::npos);

    FitsSpec colour;
    colour.planes = 3;
    colour.values.assign(18, 1);
    EXPECT_NE(messageOf(MakeFits(colour), false).find("monochrome"), std::string::npos);

    FitsSpec large;
    large.width = 100;
    large.height = 100;
    large.values.assign(10000, 9);
    std::vector<unsigned char> cut = MakeFits(large);
    cut.resize(2880 * 2);   // the header and part of the pixels
    const std::string truncated = messageOf(cut, true);
    EXPECT_NE(truncated.find("cut short"), std::string::npos) << truncated;
}

}  // namespace
