#include "frame_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <utility>

namespace host {

namespace {

// Large enough for a transparent huge page on x86-64 and most arm64 systems.
constexpr size_t kLargePage = size_t{2} << 20;

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// Writes one byte in every page: the kernel backs the whole mapping now,
// with large pages where madvise asked for them and the system has them.
void Prefault(void *data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (madvise(data, bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto *bytesOf = static_cast<volatile unsigned char *>(data);
    for (size_t offset = 0; offset < bytes; offset += page) bytesOf[offset] = 0;
}

}  // namespace

FrameMemory::FrameMemory(size_t bytes) {
    if (bytes == 0) return;
    // Large frames start on a large-page boundary so that they can use them.
    const bool large = bytes >= kLargePage;
    const size_t length = RoundUp(bytes, large ? kLargePage : static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    const size_t reserve = large ? length + kLargePage : length;
    void *mapping = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    auto *start = static_cast<unsigned char *>(mapping);
    if (large) {
        // Trim the mapping to an aligned run of `length` bytes.
        auto *aligned = reinterpret_cast<unsigned char *>(
            RoundUp(reinterpret_cast<uintptr_t>(start), kLargePage));
        if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
        const size_t tail = static_cast<size_t>(start + reserve - (aligned + length));
        if (tail > 0) munmap(aligned + length, tail);
        start = aligned;
#ifdef MADV_HUGEPAGE
        madvise(start, length, MADV_HUGEPAGE);   // a hint: refused where not offered
#endif
    }
    data_ = start;
    size_ = bytes;
    mapped_ = length;
    Prefault(data_, mapped_);
}

FrameMemory::~FrameMemory() { release(); }

FrameMemory::FrameMemory(FrameMemory &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

FrameMemory &FrameMemory::operator=(FrameMemory &&other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void FrameMemory::release() {
    if (data_) munmap(data_, mapped_);
    data_ = nullptr;
    size_ = mapped_ = 0;
}

}  // namespace host
