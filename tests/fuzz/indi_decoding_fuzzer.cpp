// Fuzzes what the INDI bridge decodes from a server: the FITS image a CCD
// sends, the interface bits in DRIVER_INFO that tell a CCD from other
// devices, and the chip numbers of CCD_INFO and CCD_BINNING with the frame
// a client asks for. Nothing a server sends may crash the bridge, read or
// write outside the image, or give a frame outside the chip; what cannot be
// used is refused with the bridge's own error.
//
// Input: byte 0 chooses what is decoded; the rest is its data (the image's
// bytes, the interface text, or the numbers, 4 bytes each).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fits_image.h"
#include "frame_geometry.h"
#include "platform/dispatch_object.h"
#include "snapshot.h"

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "INDI decoding fault: %s\n", what);
    std::abort();
}

void require(bool held, const char *what) {
    if (!held) fault(what);
}

// The largest image read whole; a bigger one is only opened and measured.
constexpr int64_t kMaxPixels = int64_t{1} << 22;
// INDI's CCD_INTERFACE bit in DRIVER_INTERFACE.
constexpr long long kCcdInterfaceBit = 1 << 1;

void DecodeImage(const uint8_t *data, size_t size) {
    try {
        indi_bridge::FitsImage image(data, size);
        require(image.width() > 0 && image.height() > 0, "an image without pixels was accepted");
        const int64_t pixels = int64_t{image.width()} * image.height();
        if (pixels > kMaxPixels) return;
        // One guard pixel after the image shows a write past its end.
        std::vector<int32_t> buffer(static_cast<size_t>(pixels) + 1, 0x5A5A5A5A);
        image.read(buffer.data());
        require(buffer.back() == 0x5A5A5A5A, "the image was written past its end");
    } catch (const indi_bridge::ImageError &) {
        // Refused with words for the user: what a bad image should give.
    }
}

void DecodeInterfaces(const uint8_t *data, size_t size) {
    indi_bridge::Device device;
    indi_bridge::Property &info = device.properties["DRIVER_INFO"];
    info.name = "DRIVER_INFO";
    info.type = indi_bridge::PropertyType::Text;
    info.elements.push_back({"DRIVER_INTERFACE", 0, 0, 0, false, std::string(reinterpret_cast<const char *>(data), size)});
    const long long bits = device.interfaces();
    // Text that is no number of bits (a negative one included) leaves only
    // the exposure property to make a CCD, and there is none.
    if (bits < 0) require(!device.isCcd(), "a device without interfaces was taken for a CCD");
    else require(device.isCcd() == ((bits & kCcdInterfaceBit) != 0), "the CCD bit was misread");
}

int32_t Number(const uint8_t *&data, size_t &size) {
    uint32_t value = 0;
    const size_t n = size < 4 ? size : 4;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return static_cast<int32_t>(value);
}

void DecodeFrame(const uint8_t *data, size_t size) {
    indi_bridge::Chip chip;
    chip.width = Number(data, size);
    chip.height = Number(data, size);
    chip.maxBinX = Number(data, size);
    chip.maxBinY = Number(data, size);
    indi_bridge::SubFrame frame;
    frame.binX = Number(data, size);
    frame.binY = Number(data, size);
    frame.startX = Number(data, size);
    frame.startY = Number(data, size);
    frame.numX = Number(data, size);
    frame.numY = Number(data, size);

    const indi_bridge::SubFrame full = indi_bridge::fullFrame(chip);
    require(full.numX == chip.width && full.numY == chip.height, "the full frame is not the chip");
    try {
        const indi_bridge::DeviceFrame device = indi_bridge::toDeviceFrame(frame, chip);
        require(device.x >= 0 && device.y >= 0 && device.width >= 1 && device.height >= 1,
                "a frame that is no frame was sent");
        require(int64_t{device.x} + device.width <= chip.width && int64_t{device.y} + device.height <= chip.height,
                "a frame beyond the chip was sent");
        require(device.binX >= 1 && device.binX <= chip.maxBinX && device.binY >= 1 && device.binY <= chip.maxBinY,
                "a binning beyond the camera's was sent");
    } catch (const platform::DispatchError &) {
        // Refused with the bridge's own text.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t what = data[0] % 3;
    ++data;
    --size;
    switch (what) {
        case 0: DecodeImage(data, size); break;
        case 1: DecodeInterfaces(data, size); break;
        default: DecodeFrame(data, size); break;
    }
    return 0;
}
