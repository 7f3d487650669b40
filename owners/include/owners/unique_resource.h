// The one move-only owner of a platform resource. A traits type names the
// handle, its empty value and how to close it:
//
//     struct RegKeyTraits {
//         using Handle = HKEY;
//         static constexpr Handle invalid() noexcept { return nullptr; }
//         static void close(Handle key) noexcept { RegCloseKey(key); }
//     };
//     using UniqueRegKey = UniqueResource<RegKeyTraits>;
//
// or, for the usual handle that is empty when null and closed by one
// platform function:
//
//     using UniqueRegKey = UniqueResource<NullHandleTraits<HKEY, RegCloseKey>>;
//
// Each resource's owners are declared in owners/<resource>.h, which the
// resource's platform header includes.
#pragma once

#include <utility>

namespace platform {

template <typename Traits>
class UniqueResource {
public:
    using Handle = typename Traits::Handle;

    UniqueResource() noexcept = default;
    // Takes over a handle the caller owns.
    explicit UniqueResource(Handle handle) noexcept : handle_(handle) {}
    UniqueResource(UniqueResource &&other) noexcept : handle_(other.release()) {}
    UniqueResource &operator=(UniqueResource &&other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource &) = delete;
    UniqueResource &operator=(const UniqueResource &) = delete;
    ~UniqueResource() { reset(); }

    // Hands the handle to the caller, who must close it or give it on.
    [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, Traits::invalid()); }
    // Closes what is held and takes over `handle`. Resetting to the handle
    // already held keeps it open.
    void reset(Handle handle = Traits::invalid()) noexcept {
        Handle old = std::exchange(handle_, handle);
        if (old != handle && old != Traits::invalid()) Traits::close(old);
    }
    Handle get() const noexcept { return handle_; }
    // For out-parameters: closes what is held, then exposes the slot.
    Handle *put() noexcept {
        reset();
        return &handle_;
    }
    explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }

private:
    Handle handle_ = Traits::invalid();
};

// Traits of a handle that is empty when null and closed by `Close`.
template <typename H, auto Close>
struct NullHandleTraits {
    using Handle = H;
    static constexpr Handle invalid() noexcept { return nullptr; }
    static void close(Handle handle) noexcept { Close(handle); }
};

}  // namespace platform
