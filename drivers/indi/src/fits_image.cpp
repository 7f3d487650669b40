#include "fits_image.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <type_traits>


namespace indi_bridge {
namespace {

fitsfile *asFits(void *file) { return static_cast<fitsfile *>(file); }

std::string fitsError(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return std::string(text) + " (cfitsio status " + std::to_string(status) + ")";
}

[[noreturn]] void fail(const std::string &what, int status) {
    throw ImageError("The image the camera sent cannot be read: " + what + ": " + fitsError(status) +
                     ". Check that the camera's transfer format is FITS.");
}

std::string upperTrimmed(const char *text) {
    std::string value(text);
    value.erase(std::remove_if(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c); }),
                value.end());
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value;
}

}  // namespace

void FitsImage::Closer::operator()(void *file) const {
    int status = 0;
    fits_close_file(asFits(file), &status);
}

FitsImage::FitsImage(const void *data, size_t size)
    // cfitsio wants writable pointers even to read; READONLY keeps it off the data.
    : buffer_(const_cast<void *>(data)), size_(size), received_(size) {
    constexpr size_t kRecordBytes = 2880;
    if (size % kRecordBytes != 0) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        padded_.assign(bytes, bytes + size);
        padded_.resize((size / kRecordBytes + 1) * kRecordBytes, 0);
        buffer_ = padded_.data();
        size_ = padded_.size();
    }
    int status = 0;
    fitsfile *file = nullptr;
    if (fits_open_memfile(&file, "indi-image.fits", READONLY, &buffer_, &size_, 0, nullptr, &status))
        fail("it is not a FITS file", status);
    file_.reset(file);

    int hduCount = 0;
    if (fits_get_num_hdus(file, &hduCount, &status)) fail("its structure is damaged", status);
    for (int hdu = 1; hdu <= hduCount; ++hdu) {
        int type = 0, axes = 0;
        if (fits_movabs_hdu(file, hdu, &type, &status)) fail("its structure is damaged", status);
        if (type != IMAGE_HDU) continue;
        if (fits_get_img_dim(file, &axes, &status)) fail("its image header is damaged", status);
        if (axes == 0) continue;   // an empty primary array before the image
        long dims[3] = {0, 0, 0};
        if (axes > 3 || fits_get_img_size(file, axes, dims, &status)) fail("its image header is damaged", status);
        if (axes != 2 && !(axes == 3 && dims[2] == 1))
            throw ImageError("The camera sent a " + std::to_string(axes) +
                             "-dimensional image; only monochrome (two-dimensional) images can be handed over. "
                             "Set the camera to a monochrome capture format.");
        if (dims[0] < 1 || dims[1] < 1 || dims[0] > INT32_MAX || dims[1] > INT32_MAX)
            throw ImageError("The image the camera sent has an impossible size (" + std::to_string(dims[0]) + " x " +
                             std::to_string(dims[1]) + ").");
        width_ = static_cast<int32_t>(dims[0]);
        height_ = static_cast<int32_t>(dims[1]);
        checkComplete(file);

        char order[FLEN_VALUE] = {};
        int keyStatus = 0;
        if (fits_read_key(file, TSTRING, "ROWORDER", order, nullptr, &keyStatus) == 0)
            bottomUp_ = upperTrimmed(order) == "BOTTOM-UP";
        return;
    }
    throw ImageError("The file the camera sent holds no image. Check that the camera's transfer format is FITS.");
}

FitsImage::~FitsImage() = default;

void FitsImage::checkComplete(void *handle) const {
    // cfitsio reads a cut-short file held in memory without complaint, so
    // the pixels the header promises are counted against what arrived. A
    // compressed image is checked by its decompressor instead.
    fitsfile *file = asFits(handle);
    int status = 0;
    if (fits_is_compressed_image(file, &status)) return;
    int bitpix = 0;
    LONGLONG headerStart = 0, dataStart = 0, dataEnd = 0;
    if (fits_get_img_type(file, &bitpix, &status) ||
        fits_get_hduaddrll(file, &headerStart, &dataStart, &dataEnd, &status))
        fail("its image header is damaged", status);
    const unsigned long long needed = static_cast<unsigned long long>(dataStart) +
                                      static_cast<unsigned long long>(bitpix < 0 ? -bitpix : bitpix) / 8 *
                                          static_cast<unsigned long long>(width_) *
                                          static_cast<unsigned long long>(height_);
    if (needed > received_)
        throw ImageError("The image the camera sent is cut short: " + std::to_string(received_) + " of " +
                         std::to_string(needed) + " bytes arrived. Try the exposure again.");
}

void FitsImage::read(int32_t *pixels) {
    const size_t width = static_cast<size_t>(width_), height = static_cast<size_t>(height_);
    const LONGLONG count = static_cast<LONGLONG>(width * height);
    int status = 0, anyNull = 0;
    int nullValue = 0;
    // TINT is the C int, which int32_t is here.
    static_assert(std::is_same_v<int, int32_t>);
    fits_read_img(asFits(file_.get()), TINT, 1, count, &nullValue, pixels, &anyNull, &status);
    // Values beyond the 32-bit range come back clamped, which is what a
    // client can use of them.
    if (status == NUM_OVERFLOW) status = 0;
    if (status) fail("its pixels are damaged or cut short", status);
    if (bottomUp_) {
        for (size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(pixels + top * width, pixels + (top + 1) * width, pixels + bottom * width);
    }
}

}  // namespace indi_bridge
