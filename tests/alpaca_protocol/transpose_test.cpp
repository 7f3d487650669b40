#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca_protocol/transpose.h"

namespace {

// Sizes around the tile edge and odd shapes: every pixel lands at its place.
TEST(TransposeTest, DriverArrayBecomesYFastestAndBack) {
    const std::size_t shapes[][2] = {{1, 1}, {1, 5}, {5, 1}, {64, 64}, {65, 63}, {130, 67}, {3, 200}};
    for (const auto &shape : shapes) {
        const std::size_t nx = shape[0], ny = shape[1];
        std::vector<int32_t> driver(nx * ny);
        for (std::size_t y = 0; y < ny; ++y)
            for (std::size_t x = 0; x < nx; ++x) driver[y * nx + x] = static_cast<int32_t>(x * 1000 + y);
        std::vector<uint16_t> wire(nx * ny);
        alpaca::driver_to_wire(driver.data(), nx, ny, wire.data());
        for (std::size_t x = 0; x < nx; ++x)
            for (std::size_t y = 0; y < ny; ++y)
                ASSERT_EQ(wire[x * ny + y], static_cast<uint16_t>(x * 1000 + y)) << nx << "x" << ny;
        std::vector<int32_t> back(nx * ny);
        alpaca::wire_to_driver(wire.data(), nx, ny, back.data());
        std::vector<int32_t> narrowed(driver.begin(), driver.end());
        for (auto &v : narrowed) v = static_cast<uint16_t>(v);
        EXPECT_EQ(back, narrowed) << nx << "x" << ny;
    }
}

}  // namespace
