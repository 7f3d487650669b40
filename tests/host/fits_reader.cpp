/*
 * Reads FITS files back for the host tests through cfitsio. ReadFits opens a file, copies every
 * header card into a map of trimmed, unquoted strings, then reads a two-dimensional primary image
 * as unsigned 16-bit pixels. ReadLongText fetches one keyword's text across its CONTINUE cards.
 * Failures are reported through gtest instead of thrown, so callers get an empty image or empty
 * text from a failed test. cfitsio's status is shared by each call, and a call made with a nonzero
 * status does nothing.
 */
#include "fits_reader.h"

#include <fitsio.h>

#include <cmath>

#include <gtest/gtest.h>

namespace hosttest {

namespace {

// Strips only spaces, not tabs: "  'M31 '  " becomes "'M31 '".
std::string Trim(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// A missing key fails the test and yields NaN, so any equality check on the result fails as well;
// a value that is not numeric makes std::stod throw.
double FitsImage::number(const std::string &key) const {
    auto it = keys.find(key);
    if (it == keys.end()) {
        ADD_FAILURE() << "no keyword " << key;
        return std::nan("");
    }
    return std::stod(it->second);
}

FitsImage ReadFits(const std::filesystem::path &path) {
    FitsImage image;
    fitsfile *file = nullptr;
    int status = 0;
    if (fits_open_diskfile(&file, path.c_str(), READONLY, &status) != 0) {
        ADD_FAILURE() << "cannot open " << path << ": status " << status;
        return image;
    }
    int keyCount = 0;
    fits_get_hdrspace(file, &keyCount, nullptr, &status);
    // The status test ends the loop at the first card cfitsio cannot read.
    for (int i = 1; i <= keyCount && status == 0; ++i) {
        char name[FLEN_KEYWORD] = {}, value[FLEN_VALUE] = {}, comment[FLEN_COMMENT] = {};
        fits_read_keyn(file, i, name, value, comment, &status);
        std::string text = Trim(value);
        // String values arrive quoted with padding inside the quotes, e.g. "'Light Frame '"
        // becomes "Light Frame"; doubled quotes inside are left as they are.
        if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') text = Trim(text.substr(1, text.size() - 2));
        // Cards with an empty name are skipped.
        if (*name) image.keys[name] = text;
    }
    long axes[2] = {0, 0};
    int dimensions = 0;
    fits_get_img_type(file, &image.bitpix, &status);
    fits_get_img_dim(file, &dimensions, &status);
    fits_get_img_size(file, 2, axes, &status);
    // Only a 2-D image is read, so a frame of any other dimensionality leaves width, height and
    // pixels empty.
    if (status == 0 && dimensions == 2) {
        image.width = axes[0];
        image.height = axes[1];
        image.pixels.resize(static_cast<size_t>(axes[0] * axes[1]));
        int anyNull = 0;
        // Reading as TUSHORT applies BZERO, so BITPIX 16 with BZERO 32768 comes back as 0 to
        // 65535.
        fits_read_img(file, TUSHORT, 1, axes[0] * axes[1], nullptr, image.pixels.data(), &anyNull, &status);
    }
    // A separate status lets the file close even after a read error, which a nonzero status would
    // otherwise skip.
    int closeStatus = 0;
    fits_close_file(file, &closeStatus);
    EXPECT_EQ(status, 0) << "reading " << path;
    EXPECT_EQ(dimensions, 2) << path;
    return image;
}

}  // namespace hosttest

namespace hosttest {

// An open failure fails the test, but a missing key only returns empty text.
std::string ReadLongText(const std::filesystem::path &path, const char *key) {
    fitsfile *file = nullptr;
    int status = 0;
    if (fits_open_diskfile(&file, path.c_str(), READONLY, &status) != 0) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    char *value = nullptr;
    fits_read_key_longstr(file, key, &value, nullptr, &status);
    std::string text = status == 0 && value ? value : "";
    if (value) fits_free_memory(value, &status);
    // Reset so that fits_close_file runs even after a failed read.
    status = 0;
    fits_close_file(file, &status);
    return text;
}

}  // namespace hosttest
