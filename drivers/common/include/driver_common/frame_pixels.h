// A camera's frame as 32-bit pixels, handed to clients without copying: each
// ImageArray read gets an array over the same pixels, which stay alive as
// long as any such array does. A frame is hundreds of megabytes on a large
// chip, and first touches of fresh memory cost more than filling it, so a
// driver renders the next frame into the last one's pixels once no client
// holds them any more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/raii.h"

namespace driver {

class FramePixels {
public:
    // Uninitialised pixels: the driver writes every one. Throws
    // std::bad_alloc.
    FramePixels(int32_t width, int32_t height);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t *data() { return pixels_.get(); }
    const int32_t *data() const { return pixels_.get(); }

    // True when no array handed out over these pixels is left, so that
    // writing into them again is safe; everything the clients did with
    // their arrays happened before.
    bool unheld() const { return handedOut_.load(std::memory_order_acquire) == 0; }
    bool fits(int32_t width, int32_t height) const { return width_ == width && height_ == height; }

    // A two-dimensional VT_I4 array (x fastest) over the frame's pixels.
    // Call it where no one can be writing into the pixels (under the lock
    // that decides their reuse). Null when out of memory.
    static platform::UniqueSafeArray handOut(const std::shared_ptr<FramePixels> &frame);

private:
    friend class FrameLease;
    std::unique_ptr<int32_t[]> pixels_;
    int32_t width_, height_;
    std::atomic<int> handedOut_{0};
};

// The last frame if a frame of this size can be written into it, else new
// pixels. Throws std::bad_alloc.
std::shared_ptr<FramePixels> reuseOrAllocate(std::shared_ptr<FramePixels> last, int32_t width, int32_t height);

}  // namespace driver
