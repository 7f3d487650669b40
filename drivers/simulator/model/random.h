// Fast deterministic randomness for image synthesis. Frames of tens of
// megapixels need one normal deviate per pixel in a few nanoseconds, so the
// deviates come from a sum of four uniform 16-bit draws (close enough to a
// Gaussian for sensor noise, with tails cut at about 3.5 sigma).
#pragma once

#include <cstdint>

namespace sim {

constexpr uint64_t splitmix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Combines values into one well-mixed seed (for tiles, rows, frames).
constexpr uint64_t mixSeed(uint64_t a, uint64_t b) { return splitmix64(a ^ splitmix64(b + 0x632BE59BD9B4E019ull)); }

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    float uniformFloat() { return static_cast<float>(next() >> 40) * 0x1.0p-24f; }
    // Approximately standard normal.
    float gaussian() {
        uint64_t r = next();
        uint32_t sum = static_cast<uint32_t>(r & 0xFFFF) + static_cast<uint32_t>((r >> 16) & 0xFFFF) +
                       static_cast<uint32_t>((r >> 32) & 0xFFFF) + static_cast<uint32_t>(r >> 48);
        // Four uniforms on 0..65535: mean 131070, standard deviation 65536 / sqrt(3).
        return (static_cast<float>(sum) - 131070.0f) * (1.7320508f / 65536.0f);
    }

private:
    uint64_t state_;
};

}  // namespace sim
