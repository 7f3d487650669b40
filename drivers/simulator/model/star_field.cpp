#include "star_field.h"

#include <cmath>

#include "random.h"

namespace sim {

void StarField::tileStars(long long tx, long long ty, std::vector<Star> &out) const {
    Random random(mixSeed(mixSeed(seed_, static_cast<uint64_t>(tx)), static_cast<uint64_t>(ty)));
    // 0..5 stars, two and a half per tile on average.
    int count = static_cast<int>(random.next() % 6);
    // Star counts grow about twofold per magnitude; inverting that
    // distribution turns a uniform draw into a magnitude.
    const double span = std::pow(10.0, 0.3 * kFaintestMagnitude) - 1.0;
    for (int i = 0; i < count; ++i) {
        Star star;
        star.x = (static_cast<double>(tx) + random.uniform()) * kTileSize;
        star.y = (static_cast<double>(ty) + random.uniform()) * kTileSize;
        double magnitude = std::log10(1.0 + random.uniform() * span) / 0.3;
        star.flux = kBrightestFlux * std::pow(10.0, -0.4 * magnitude);
        star.sigma = 1.2 + 0.3 * random.uniform();
        out.push_back(star);
    }
}

std::vector<Star> StarField::starsIn(double x0, double y0, double x1, double y1) const {
    std::vector<Star> stars;
    long long tx0 = static_cast<long long>(std::floor(x0 / kTileSize));
    long long ty0 = static_cast<long long>(std::floor(y0 / kTileSize));
    long long tx1 = static_cast<long long>(std::floor(x1 / kTileSize));
    long long ty1 = static_cast<long long>(std::floor(y1 / kTileSize));
    for (long long ty = ty0; ty <= ty1; ++ty)
        for (long long tx = tx0; tx <= tx1; ++tx) tileStars(tx, ty, stars);
    std::erase_if(stars, [&](const Star &s) { return s.x < x0 || s.x >= x1 || s.y < y0 || s.y >= y1; });
    return stars;
}

}  // namespace sim
