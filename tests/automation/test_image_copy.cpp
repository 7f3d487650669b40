// The readout conversion against a plain per-pixel reference: every
// instruction-set path has its own edges (the first aligned store, the last
// partial vector, the row padding), so widths and buffer offsets go around
// each of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "automation/image_copy.h"

namespace {

std::vector<uint16_t> Reference(const std::vector<uint32_t> &in, int32_t width, int32_t height) {
    std::vector<uint16_t> out(static_cast<size_t>(PaddedRowPixels(width)) * height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            out[y * PaddedRowPixels(width) + x] = static_cast<uint16_t>(in[static_cast<size_t>(y) * width + x]);
    return out;
}

// Values whose upper bits are set and whose low halves cover the signed
// edges, so that a saturating narrow would show.
uint32_t Pixel(size_t i) {
    static constexpr uint32_t kEdges[] = {0x00000000, 0x0000FFFF, 0x00008000, 0x00007FFF,
                                          0xFFFF8000, 0x12345678, 0xFFFFFFFF, 0x00010001};
    return kEdges[i % 8] ^ static_cast<uint32_t>(i * 2654435761u & 0xFFFF0000u) ^ static_cast<uint32_t>(i >> 3);
}

TEST(CopyImageRows, MatchesThePerPixelReferenceAtEveryWidthAndOffset) {
    const int32_t height = 3;
    for (int32_t width : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 1153}) {
        for (size_t inOffset : {0, 1, 2, 3, 7, 15}) {
            for (size_t outOffset : {0, 1, 2, 3, 5}) {
                for (bool stream : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "width " << width << ", source offset " << inOffset
                                                      << ", buffer offset " << outOffset << ", streaming " << stream);
                    std::vector<uint32_t> source(inOffset + static_cast<size_t>(width) * height);
                    for (size_t i = 0; i < source.size(); ++i) source[i] = Pixel(i);
                    const std::vector<uint32_t> image(source.begin() + static_cast<ptrdiff_t>(inOffset), source.end());
                    const size_t bufferPixels = static_cast<size_t>(PaddedRowPixels(width)) * height;
                    // Room on both sides, filled with a value that shows
                    // any write outside the buffer or padding left unset.
                    std::vector<uint16_t> buffer(outOffset + bufferPixels + 8, 0xBEEF);
                    CopyImageRowsWith(source.data() + inOffset, 4, width, height, buffer.data() + outOffset, stream);
                    const std::vector<uint16_t> written(buffer.begin() + static_cast<ptrdiff_t>(outOffset),
                                                        buffer.begin() + static_cast<ptrdiff_t>(outOffset + bufferPixels));
                    EXPECT_EQ(written, Reference(image, width, height));
                    for (size_t i = 0; i < outOffset; ++i) EXPECT_EQ(buffer[i], 0xBEEF);
                    for (size_t i = outOffset + bufferPixels; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xBEEF);
                }
            }
        }
    }
}

TEST(CopyImageRows, ChoosesItsStoresItselfAndTakesTwoByteElements) {
    const int32_t width = 1023, height = 2100;   // a buffer beyond a core's cache
    std::vector<uint32_t> wide(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = Pixel(i);
    std::vector<uint16_t> out(static_cast<size_t>(PaddedRowPixels(width)) * height, 0xBEEF);
    CopyImageRows(wide.data(), 4, width, height, out.data());
    EXPECT_EQ(out, Reference(wide, width, height));

    std::vector<uint16_t> narrow(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) narrow[i] = static_cast<uint16_t>(wide[i]);
    std::fill(out.begin(), out.end(), 0xBEEF);
    CopyImageRows(narrow.data(), 2, width, height, out.data());
    EXPECT_EQ(out, Reference(wide, width, height));
}

}  // namespace
