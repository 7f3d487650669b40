// Timing of several variants of one operation, interleaved: each round runs
// every variant once, in turn, so that the load of a shared machine falls on
// all of them alike. Reports each variant's median with its spread, and the
// ratio of its median to the baseline's.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Variant {
    std::string name;
    // Untimed preparation before each run (e.g. flushing the caches).
    std::function<void()> prepare;
    std::function<void()> run;
    std::vector<double> ms;
};

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Runs `rounds` rounds and prints one markdown table row per variant, the
// ratio taken against variants[baseline].
inline void RunInterleaved(const std::string &title, std::vector<Variant> &variants, int rounds, size_t baseline) {
    for (int r = 0; r < rounds; ++r) {
        for (Variant &v : variants) {
            if (v.prepare) v.prepare();
            const auto start = std::chrono::steady_clock::now();
            v.run();
            v.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    const double base = Median(variants[baseline].ms);
    for (const Variant &v : variants) {
        const auto [lo, hi] = std::minmax_element(v.ms.begin(), v.ms.end());
        std::printf("| %s | %s | %.2f | %.2f–%.2f | %.3f |\n", title.c_str(), v.name.c_str(), Median(v.ms), *lo, *hi,
                    Median(v.ms) / base);
    }
    std::fflush(stdout);
}

inline void PrintHeader(const char *what) {
    std::printf("| %s | variant | median ms | min–max ms | ratio of medians |\n|---|---|---|---|---|\n", what);
}

}  // namespace bench
