// An array that grows by adding blocks and never moves or frees an element
// while it lives: a reader may hold a reference to an element, or look one
// up by index, without a lock while another thread adds elements.
//
// Block b holds kFirstBlock << b elements, so a handful of blocks covers
// every 32-bit index, and finding an element is a bit scan, one load of the
// block's address and an offset. Growing is not thread-safe: the owner
// serialises it (the handle table grows under its lock).
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::detail {

template <typename T>
class StableArray {
public:
    static constexpr uint32_t kFirstBlock = 32;

    StableArray() = default;
    StableArray(const StableArray &) = delete;
    StableArray &operator=(const StableArray &) = delete;
    ~StableArray() {
        for (auto &block : blocks_) delete[] block.load(std::memory_order_relaxed);
    }

    // The element at `index`, or null when it was never added. Safe from
    // any thread at any time.
    T *find(uint32_t index) const {
        const Place place = placeOf(index);
        T *block = blocks_[place.block].load(std::memory_order_acquire);
        if (!block || index >= size_.load(std::memory_order_acquire)) return nullptr;
        return block + place.offset;
    }

    uint32_t size() const { return size_.load(std::memory_order_relaxed); }

    // Adds a default-constructed element and answers its index. Throws
    // std::bad_alloc when the block cannot be made. Called by one thread at
    // a time.
    uint32_t add() {
        const uint32_t index = size_.load(std::memory_order_relaxed);
        const Place place = placeOf(index);
        if (!blocks_[place.block].load(std::memory_order_relaxed))
            blocks_[place.block].store(new T[size_t{kFirstBlock} << place.block], std::memory_order_release);
        size_.store(index + 1, std::memory_order_release);
        return index;
    }

private:
    struct Place {
        unsigned block;
        uint64_t offset;
    };
    static Place placeOf(uint32_t index) {
        // Shifted so that block b starts at (kFirstBlock << b) - kFirstBlock.
        const uint64_t shifted = uint64_t{index} + kFirstBlock;
        const unsigned top = std::bit_width(shifted) - 1;
        const unsigned block = top - std::countr_zero(kFirstBlock);
        return {block, shifted - (uint64_t{1} << top)};
    }

    // Enough blocks for every 32-bit index.
    static constexpr size_t kBlocks = 33 - std::countr_zero(kFirstBlock);
    std::array<std::atomic<T *>, kBlocks> blocks_{};
    std::atomic<uint32_t> size_{0};
};

}  // namespace platform::detail
