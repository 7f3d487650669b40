// The memory of the host's readout buffer: mapped anonymously, on large
// pages where the system offers them, and touched page by page as soon as
// it is made, so that the first read-out into it costs no page faults (at
// 61 MP those cost the first frame some 40 times the read-out itself).
#pragma once

#include <cstddef>

namespace host {

class FrameMemory {
public:
    FrameMemory() = default;
    // At least `bytes` bytes, zeroed and already backed by memory.
    explicit FrameMemory(size_t bytes);
    ~FrameMemory();
    FrameMemory(FrameMemory &&other) noexcept;
    FrameMemory &operator=(FrameMemory &&other) noexcept;
    FrameMemory(const FrameMemory &) = delete;
    FrameMemory &operator=(const FrameMemory &) = delete;

    void *data() const { return data_; }
    size_t size() const { return size_; }

private:
    void release();

    void *data_ = nullptr;
    size_t size_ = 0;      // usable bytes
    size_t mapped_ = 0;    // bytes of the mapping
};

}  // namespace host
