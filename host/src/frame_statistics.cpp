/*
 * Measures a frame in two passes. The first fills a 65536-bin histogram of its 16-bit pixels and
 * sums them for the mean. The second walks the bins in value order to build the population
 * deviation, the saturated count and the median.
 */
#include "frame_statistics.h"

#include <cmath>
#include <optional>
#include <vector>

namespace host {

FrameStatistics MeasureFrame(const FrameView &frame, uint32_t saturation) {
    FrameStatistics result;
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    if (count == 0) return result;
    // 16-bit pixels: a histogram gives the median in one pass, without
    // sorting a copy of the frame.
    std::vector<uint32_t> histogram(65536, 0);
    double sum = 0;
    for (int y = 0; y < frame.height; ++y) {
        const uint16_t *row = frame.row(y);
        for (int x = 0; x < frame.width; ++x) {
            ++histogram[row[x]];
            sum += row[x];
        }
    }
    result.mean = sum / static_cast<double>(count);
    double squares = 0;
    size_t seen = 0;
    // The median averages the pixels at sorted indexes lowMiddle and highMiddle: for 5 pixels both
    // are 2, and for 4 pixels they are 1 and 2.
    const size_t lowMiddle = (count - 1) / 2, highMiddle = count / 2;
    std::optional<uint32_t> low;
    for (uint32_t value = 0; value < histogram.size(); ++value) {
        const uint32_t n = histogram[value];
        if (n == 0) continue;
        const double difference = value - result.mean;
        squares += difference * difference * n;
        if (value >= saturation) result.saturated += n;
        if (!low && seen + n > lowMiddle) low = value;
        // Since lowMiddle ≤ highMiddle, low is set on this bin or an earlier one. For pixels
        // 10,10,20,30, bin 10 sets low to 10 and bin 20 gives (10+20)/2 = 15.
        if (seen <= highMiddle && seen + n > highMiddle) result.median = (*low + value) / 2.0;
        seen += n;
    }
    result.deviation = std::sqrt(squares / static_cast<double>(count));
    return result;
}

}  // namespace host
