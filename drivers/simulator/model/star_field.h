// A star field without edges: the sky is cut into square tiles, and each
// tile's stars follow from a hash of its position and a fixed seed. Any
// window onto the sky, however it is shifted by guiding, shows the same
// stars every time.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct Star {
    double x, y;    // sky position, in unbinned pixels
    double flux;    // ADU per second, summed over the whole profile
    double sigma;   // Gaussian profile width, unbinned pixels
};

class StarField {
public:
    static constexpr uint64_t kDefaultSeed = 0x56616E7472795346ull;
    static constexpr int kTileSize = 64;
    // The brightest star that can occur; fainter ones are more common, down
    // to about nine magnitudes fainter.
    static constexpr double kBrightestFlux = 50000.0;
    static constexpr double kFaintestMagnitude = 9.0;
    // Light from the sky itself, per unbinned pixel, and how much brighter
    // it gets towards one corner (a fraction across the chip).
    static constexpr double kSkyAduPerSecond = 20.0;
    static constexpr double kSkyGradientX = 0.3;
    static constexpr double kSkyGradientY = 0.15;

    explicit StarField(uint64_t seed = kDefaultSeed) : seed_(seed) {}

    // Stars whose centres lie in [x0, x1) x [y0, y1), sky coordinates.
    std::vector<Star> starsIn(double x0, double y0, double x1, double y1) const;

private:
    void tileStars(long long tx, long long ty, std::vector<Star> &out) const;

    uint64_t seed_;
};

}  // namespace sim
