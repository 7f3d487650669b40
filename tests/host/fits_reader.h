// FITS files read back with cfitsio. Kept apart from the platform's
// headers, whose LONGLONG is not cfitsio's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hosttest {

struct FitsImage {
    long width = 0, height = 0;
    int bitpix = 0;
    std::vector<uint16_t> pixels;                // row after row
    std::map<std::string, std::string> keys;      // strings unquoted and trimmed
    uint16_t at(long x, long y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    double number(const std::string &key) const;
};
// Fails the test (and returns an empty image) when the file cannot be read.
FitsImage ReadFits(const std::filesystem::path &path);
// A text value as a whole, over the CONTINUE cards of the long-string
// convention; empty when the key is missing.
std::string ReadLongText(const std::filesystem::path &path, const char *key);

}  // namespace hosttest
