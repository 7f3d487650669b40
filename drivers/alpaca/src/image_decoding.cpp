/*
 * Turns an Alpaca image answer, binary or JSON, into 32-bit pixels with x fastest. For the binary
 * form, inspectImageBytes checks the header through the protocol library and yields either a
 * server error or a shape. decodeImageBytes then converts each element type to int32 while
 * transposing. For the JSON form, ImageSax streams the text, collecting Value's numbers in arrival
 * order and measuring its shape as it goes; transposeToPixels then reorders them. Both transposes
 * run the same blocked loop.
 */
#include "image_decoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace alpaca_driver {
namespace {

// Square blocks of this many pixels a side: a block of the source and of
// the destination together stay well inside a first-level cache.
constexpr size_t kBlock = 32;

// memcpy reads from any alignment. On a big-endian host the bytes are reversed first, so for
// uint16_t the bytes 0x34 0x12 give 0x1234 either way.
template <typename T>
T loadLittle(const uint8_t *at) {
    T value;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, at, sizeof value);
    } else {
        uint8_t reversed[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) reversed[i] = at[sizeof(T) - 1 - i];
        std::memcpy(&value, reversed, sizeof value);
    }
    return value;
}

[[noreturn]] void outOfRange(double value) {
    throw ImageError("the image holds the value " + std::to_string(value) +
                     ", which is no 32-bit pixel value (between -2147483648 and 2147483647)");
}

// Rounding comes before the range check, so 2147483647.4 passes and 2147483647.6 is refused.
// nearbyint follows the current rounding mode; by default ties go to even, so 2.5 gives 2.
int32_t fromReal(double value) {
    if (!std::isfinite(value)) throw ImageError("the image holds a value that is not a finite number");
    const double rounded = std::nearbyint(value);
    if (rounded < -2147483648.0 || rounded > 2147483647.0) outOfRange(value);
    return static_cast<int32_t>(rounded);
}

// Callers decide the range on the original integer type. Converting to a floating type first could
// round a value just past the limit back into range.
int32_t fromWide(long double value, bool inRange) {
    if (!inRange) outOfRange(static_cast<double>(value));
    return static_cast<int32_t>(value);
}

// dst[(p*numY + y)*numX + x] = load(((x*numY) + y)*planes + p), in blocks.
template <typename Load>
void transposeBlocked(const ImageShape &shape, int32_t *pixels, Load load) {
    // Sizes become size_t so that the index products below cannot overflow int.
    const size_t nx = static_cast<size_t>(shape.numX), ny = static_cast<size_t>(shape.numY),
                 np = static_cast<size_t>(shape.planes);
    for (size_t p = 0; p < np; ++p) {
        int32_t *plane = pixels + p * ny * nx;
        for (size_t x0 = 0; x0 < nx; x0 += kBlock) {
            const size_t x1 = std::min(nx, x0 + kBlock);
            for (size_t y0 = 0; y0 < ny; y0 += kBlock) {
                const size_t y1 = std::min(ny, y0 + kBlock);
                // Each destination row of the tile is written in one run;
                // the tile's source lines stay in the cache meanwhile.
                for (size_t y = y0; y < y1; ++y) {
                    int32_t *row = plane + y * nx;
                    // `first` is the source index of (x=0, y, p), and each step in x moves
                    // numY*planes elements. For numY=4, planes=3, p=1 and y=2, first is 7, and x=5
                    // reads element 60+7=67.
                    const size_t first = y * np + p;
                    for (size_t x = x0; x < x1; ++x) row[x] = load(x * ny * np + first);
                }
            }
        }
    }
}

template <typename T, typename Convert>
void decodeAs(const uint8_t *data, const ImageShape &shape, int32_t *pixels, Convert convert) {
    // The element index is scaled to bytes here. decodeImageBytes has already checked that the
    // body holds pixelCount elements.
    transposeBlocked(shape, pixels, [&](size_t i) { return convert(loadLittle<T>(data + i * sizeof(T))); });
}

}  // namespace

ImageBytesLayout inspectImageBytes(const uint8_t *body, size_t size) {
    alpaca::DecodedImageBytes decoded;
    try {
        // Protocol-library errors are rewrapped, so callers need to catch only ImageError.
        decoded = alpaca::decode_image_bytes(std::span(reinterpret_cast<const std::byte *>(body), size));
    } catch (const alpaca::ImageBytesError &e) {
        throw ImageError(std::string("the binary image answer does not add up: ") + e.what());
    }
    ImageBytesLayout layout;
    const alpaca::ImageBytesHeader &h = decoded.header;
    // A nonzero error number returns at once with the default shape and no pixels. A caller must
    // look at error.number before decoding.
    if (h.error_number != 0) {
        layout.error.number = h.error_number;
        layout.error.message.assign(decoded.error_message);
        return layout;
    }
    ImageShape &shape = layout.shape;
    shape.rank = h.rank;
    shape.numX = h.dimension1;
    shape.numY = h.dimension2;
    // dimension3 is read only for rank 3; any other rank gets one plane.
    shape.planes = h.rank == 3 ? h.dimension3 : 1;
    // A zero or negative dimension is refused here. pixelCount casts each dimension to size_t,
    // where a negative value would become huge.
    if (shape.numX <= 0 || shape.numY <= 0 || shape.planes <= 0)
        throw ImageError("the binary image answer has no pixels (dimensions " + std::to_string(h.dimension1) + " x " +
                         std::to_string(h.dimension2) + " x " + std::to_string(h.dimension3) + ")");
    layout.transmissionType = h.transmission_element_type;
    layout.pixels = decoded.pixels;
    return layout;
}

void decodeImageBytes(const ImageBytesLayout &layout, int32_t *pixels) {
    using alpaca::ElementType;
    const size_t element = alpaca::element_size(layout.transmissionType);
    // Dividing the byte count by the element size, rather than multiplying the pixel count, keeps
    // this check free of overflow. Size 0 marks an unknown type and is refused before the
    // division. Bytes beyond the pixels are allowed.
    if (element == 0 || layout.pixels.size() / element < layout.shape.pixelCount())
        throw ImageError("the binary image answer is shorter than its header says");
    const uint8_t *data = reinterpret_cast<const uint8_t *>(layout.pixels.data());
    const ImageShape &s = layout.shape;
    // Byte, Int16, UInt16 and Int32 always fit an int32, so they are cast unchanged.
    auto same = [](auto v) { return static_cast<int32_t>(v); };
    switch (layout.transmissionType) {
    case ElementType::Byte: decodeAs<uint8_t>(data, s, pixels, same); break;
    case ElementType::Int16: decodeAs<int16_t>(data, s, pixels, same); break;
    case ElementType::UInt16: decodeAs<uint16_t>(data, s, pixels, same); break;
    case ElementType::Int32: decodeAs<int32_t>(data, s, pixels, same); break;
    case ElementType::UInt32:
        // Tested before the cast, since 4294967295 would otherwise wrap to -1.
        decodeAs<uint32_t>(data, s, pixels, [](uint32_t v) { return fromWide(v, v <= 2147483647u); });
        break;
    case ElementType::Int64:
        decodeAs<int64_t>(data, s, pixels, [](int64_t v) {
            // Both limits are tested on the int64 value itself.
            return fromWide(static_cast<long double>(v), v >= -2147483648LL && v <= 2147483647LL);
        });
        break;
    case ElementType::UInt64:
        decodeAs<uint64_t>(data, s, pixels,
                           [](uint64_t v) { return fromWide(static_cast<long double>(v), v <= 2147483647ULL); });
        break;
    // Float and double share fromReal, so NaN and infinity are refused and fractions are rounded.
    case ElementType::Single: decodeAs<float>(data, s, pixels, [](float v) { return fromReal(v); }); break;
    case ElementType::Double: decodeAs<double>(data, s, pixels, [](double v) { return fromReal(v); }); break;
    default: throw ImageError("the binary image answer names an unknown transmission element type");
    }
}

// `source` must hold pixelCount values in Value order, as decodeJsonImage leaves them in its
// vector.
void transposeToPixels(const int32_t *source, const ImageShape &shape, int32_t *pixels) {
    transposeBlocked(shape, pixels, [&](size_t i) { return source[i]; });
}

namespace {

// Reads the answer's members and the Value array's numbers in the order
// they come, checking the array's shape as it goes.
class ImageSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    // values_ refers to the caller's vector, which must outlive the parse.
    explicit ImageSax(std::vector<int32_t> &values) : values_(values) {}

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    // Outside Value, a number may be a top-level member and goes to topNumber. Inside Value it
    // must fit int32 before it counts as a pixel.
    bool number_integer(number_integer_t v) override {
        if (arrayDepth_ == 0) return topNumber(static_cast<double>(v), true);
        if (v < -2147483648LL || v > 2147483647LL) return fail("a pixel value beyond the 32-bit range");
        return pixel(static_cast<int32_t>(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (arrayDepth_ == 0) return topNumber(static_cast<double>(v), true);
        if (v > 2147483647ULL) return fail("a pixel value beyond the 32-bit range");
        return pixel(static_cast<int32_t>(v));
    }
    // Fractions are rounded as in the binary form; NaN and infinity fail through the isfinite
    // test.
    bool number_float(number_float_t v, const string_t &) override {
        if (arrayDepth_ == 0) return topNumber(v, false);
        const double rounded = std::nearbyint(v);
        if (!std::isfinite(v) || rounded < -2147483648.0 || rounded > 2147483647.0)
            return fail("a pixel value beyond the 32-bit range");
        return pixel(static_cast<int32_t>(rounded));
    }
    // Only a top-level ErrorMessage is kept; strings deeper in the answer are ignored.
    bool string(string_t &text) override {
        if (arrayDepth_ > 0) return fail("text among the pixel values");
        if (depth_ == 1 && key_ == "ErrorMessage") result.error.message = text;
        return true;
    }
    bool binary(binary_t &) override { return scalar(); }
    // Returning false past 64 levels stops the parse without setting problem_, so decodeJsonImage
    // reports that the answer is not a JSON object.
    bool start_object(std::size_t) override {
        if (arrayDepth_ > 0) return fail("an object among the pixel values");
        ++depth_;
        return depth_ <= 64;
    }
    // Keys are remembered only at the top level. The keys of a nested object therefore never
    // change which member topNumber or start_array sees.
    bool key(string_t &name) override {
        if (depth_ == 1) key_ = name;
        return true;
    }
    // Only a top-level object sets sawObject_; a top-level array or scalar never does.
    bool end_object() override {
        --depth_;
        if (depth_ == 0) sawObject_ = true;
        return true;
    }
    // Value is recognised only when its array opens directly in the top-level object, which is
    // depth 2 after the increment. A repeated "Value" key fails.
    bool start_array(std::size_t) override {
        if (arrayDepth_ > 0) return openNested();
        ++depth_;
        if (depth_ > 64) return false;
        if (depth_ == 2 && key_ == "Value") {
            if (sawValue_) return fail("two Value arrays");
            sawValue_ = true;
            arrayDepth_ = 1;
        }
        return true;
    }
    // Inside Value, closeNested also handles Value's own closing bracket and lowers depth_ itself.
    bool end_array() override {
        if (arrayDepth_ > 0) return closeNested();
        --depth_;
        return true;
    }
    // Only the byte position is reported; the library's message is not used.
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &) override {
        if (problem_.empty()) problem_ = "it is not JSON (error at byte " + std::to_string(position) + ")";
        return false;
    }

    const std::string &problem() const { return problem_; }
    bool sawObject() const { return sawObject_; }
    bool sawValue() const { return sawValue_; }
    bool sawErrorNumber() const { return sawErrorNumber_; }
    int64_t rank() const { return rank_; }

    // Read by decodeJsonImage after the parse, which copies it.
    JsonImage result;

private:
    bool fail(const std::string &what) {
        problem_ = "its Value array holds " + what;
        return false;
    }
    bool scalar() {
        if (arrayDepth_ > 0) return fail("something that is not a number");
        return true;
    }
    // Only top-level members matter here.
    bool topNumber(double v, bool integral) {
        if (depth_ != 1) return true;
        if (key_ == "ErrorNumber") {
            // ErrorNumber must come as an integer, so 1.0 is refused even though it is whole. An
            // out-of-range integer is clamped rather than wrapped: 5000000000 becomes 2147483647.
            if (!integral) return fail("an ErrorNumber that is not a whole number");
            sawErrorNumber_ = true;
            result.error.number = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
        } else if (key_ == "Rank") {
            // Any rank but 2 or 3 is refused later; one beyond every
            // whole number (or not a number at all) must not be converted.
            rank_ = v >= 0 && v <= 1e6 ? static_cast<int64_t>(v) : -1;
        }
        return true;
    }
    // A number directly inside Value is refused. At depth 2 it marks the image as rank 2; once any
    // pixel has sat at depth 3, a depth-2 number fails, and the reverse is caught in openNested.
    bool pixel(int32_t v) {
        if (arrayDepth_ == 1) return fail("numbers directly (an image is an array of arrays)");
        if (arrayDepth_ == 2) {
            if (rank3_) return fail("arrays of unequal depth");
            rank2_ = true;
        }
        ++innermost_;
        values_.push_back(v);
        return true;
    }
    // Opening a column resets the counts of its numbers and its pixel arrays. Opening a depth-3
    // array starts counting one pixel's planes.
    bool openNested() {
        ++arrayDepth_;
        if (arrayDepth_ == 2) {
            ++columns_;
            innermost_ = 0;
            rows_ = 0;
        } else if (arrayDepth_ == 3) {
            if (rank2_) return fail("arrays of unequal depth");
            rank3_ = true;
            innermost_ = 0;
        } else {
            return fail("arrays nested more than three deep");
        }
        return true;
    }
    // The first closed array at each depth fixes the expected length, and every later one must
    // match. For [[1,2],[3,4],[5]], the first column sets height 2 and the third fails. A length
    // of 0 fails too, so [[]] is refused.
    bool closeNested() {
        if (arrayDepth_ == 3) {
            if (planes_ < 0) planes_ = innermost_;
            if (innermost_ != planes_ || planes_ == 0) return fail("pixels with unequal numbers of planes");
            ++rows_;
        } else if (arrayDepth_ == 2) {
            // A rank 3 column is as long as its pixel arrays; a rank 2 column is as long as its
            // numbers.
            const int64_t count = rank3_ ? rows_ : innermost_;
            if (height_ < 0) height_ = count;
            if (count != height_ || height_ == 0) return fail("columns of unequal length");
        } else if (arrayDepth_ == 1) {
            --depth_;
            // Empty, as an error answer's may be: refused after the parse
            // unless the answer carries an error.
            if (columns_ == 0) {
                --arrayDepth_;
                return true;
            }
            // The counts are 64-bit while parsing and must fit the int32 fields of the shape.
            if (columns_ > 2147483647 || height_ > 2147483647 || planes_ > 2147483647)
                return fail("more pixels than an image can have");
            result.shape.numX = static_cast<int32_t>(columns_);
            result.shape.numY = static_cast<int32_t>(height_);
            result.shape.rank = rank3_ ? 3 : 2;
            result.shape.planes = rank3_ ? static_cast<int32_t>(planes_) : 1;
        }
        --arrayDepth_;
        return true;
    }

    std::vector<int32_t> &values_;
    std::string problem_;
    std::string key_;
    int depth_ = 0;
    int arrayDepth_ = 0;   // inside Value: 1 for Value itself
    bool sawObject_ = false, sawValue_ = false, sawErrorNumber_ = false;
    bool rank2_ = false, rank3_ = false;
    // height_ and planes_ stay at -1 until a first closed array fixes them.
    int64_t columns_ = 0, rows_ = 0, innermost_ = 0, height_ = -1, planes_ = -1;
    // Stays 0 when the answer has no Rank member; decodeJsonImage then skips the rank comparison.
    int64_t rank_ = 0;
};

}  // namespace

JsonImage decodeJsonImage(const char *text, size_t size, std::vector<int32_t> &values) {
    // Clearing the vector makes a reused buffer hold only this answer's numbers.
    values.clear();
    ImageSax sax(values);
    const bool parsed = nlohmann::json::sax_parse(text, text + size, &sax);
    if (!parsed || !sax.sawObject())
        throw ImageError("the image answer is not an Alpaca answer: " +
                         (sax.problem().empty() ? std::string("it is not a JSON object") : sax.problem()));
    // An answer without ErrorNumber is refused, however well formed its Value is.
    if (!sax.sawErrorNumber()) throw ImageError("the image answer is not an Alpaca answer: it has no ErrorNumber");
    JsonImage image = sax.result;
    // An error answer returns before any check on Value, so a missing or empty Value is accepted
    // in that case.
    if (image.error.number != 0) return image;
    if (!sax.sawValue()) throw ImageError("the image answer has no Value array");
    // numX stays 0 only when Value was an empty array, which closeNested let through.
    if (image.shape.numX == 0) throw ImageError("the image answer's Value array holds no pixels");
    if (sax.rank() != 0 && sax.rank() != image.shape.rank)
        throw ImageError("the image answer says Rank " + std::to_string(sax.rank()) + " but its Value array has rank " +
                         std::to_string(image.shape.rank));
    return image;
}

}  // namespace alpaca_driver
