// The image an INDI CCD sends: a FITS file held in memory, read with
// cfitsio into 32-bit pixels.
//
// Row order: INDI writes the chip's rows in read-out order, the top row
// first, and says so with ROWORDER = 'TOP-DOWN'; a client wants row 0 to be
// the top. So the first FITS row becomes row 0 unless the header says
// ROWORDER = 'BOTTOM-UP', in which case the rows are turned over. Without
// the keyword, the first FITS row is taken as the top, as INDI writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace indi_bridge {

// Why an image cannot be read, in words for the user (UTF-8). cfitsio's
// declarations clash with the platform's, so this file keeps away from
// the platform and its error type.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FitsImage {
public:
    // Opens the first two-dimensional image in the data (the primary array,
    // or the first image extension of a tile-compressed file). The data must
    // stay alive and unchanged while this object exists. Throws ImageError
    // when the data is not such an image.
    FitsImage(const void *data, size_t size);
    ~FitsImage();
    FitsImage(const FitsImage &) = delete;
    FitsImage &operator=(const FitsImage &) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool bottomUp() const { return bottomUp_; }

    // Writes width() x height() pixels, x fastest and row 0 the top, with
    // BZERO and BSCALE applied; values beyond 32 bits are clamped. Throws
    // ImageError when the data is damaged.
    void read(int32_t *pixels);

private:
    void checkComplete(void *file) const;

    struct Closer {
        void operator()(void *file) const;
    };
    void *buffer_;
    size_t size_;
    size_t received_;  // the bytes that arrived, before any padding
    // cfitsio reads whole 2880-byte records: data that ends inside one is
    // read from this copy, filled up with zeros.
    std::vector<unsigned char> padded_;
    std::unique_ptr<void, Closer> file_;
    int32_t width_ = 0, height_ = 0;
    bool bottomUp_ = false;
};

}  // namespace indi_bridge
