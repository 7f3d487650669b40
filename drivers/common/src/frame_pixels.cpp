#include "driver_common/frame_pixels.h"

#include <new>

#include "platform/shared_array.h"

namespace driver {

FramePixels::FramePixels(int32_t width, int32_t height)
    : pixels_(std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(width) * static_cast<size_t>(height))),
      width_(width),
      height_(height) {}

// Keeps a frame alive for one array over its pixels, and counts itself
// among the frame's holders meanwhile.
class FrameLease {
public:
    explicit FrameLease(std::shared_ptr<FramePixels> frame) : frame_(std::move(frame)) {
        frame_->handedOut_.fetch_add(1, std::memory_order_relaxed);
    }
    // Release: whatever the client did with the pixels happens before the
    // driver, seeing no holder left, writes into them again.
    ~FrameLease() { frame_->handedOut_.fetch_sub(1, std::memory_order_release); }
    FrameLease(const FrameLease &) = delete;
    FrameLease &operator=(const FrameLease &) = delete;

private:
    std::shared_ptr<FramePixels> frame_;
};

platform::UniqueSafeArray FramePixels::handOut(const std::shared_ptr<FramePixels> &frame) {
    std::shared_ptr<FrameLease> lease;
    try {
        lease = std::make_shared<FrameLease>(frame);
    } catch (const std::bad_alloc &) {
        return {};
    }
    const SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(frame->width_), 0}, {static_cast<ULONG>(frame->height_), 0}};
    return platform::UniqueSafeArray(
        platform::SafeArrayCreateOver(VT_I4, 2, bounds, frame->pixels_.get(), std::move(lease)));
}

std::shared_ptr<FramePixels> reuseOrAllocate(std::shared_ptr<FramePixels> last, int32_t width, int32_t height) {
    if (last && last->unheld() && last->fits(width, height)) return last;
    last.reset();   // let go of it before the new one is allocated
    return std::make_shared<FramePixels>(width, height);
}

}  // namespace driver
